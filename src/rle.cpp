#include "rle.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#include <cerrno>

namespace {

constexpr uint64_t SIZE_LIMIT = 2147483647;  // 2^31 - 1: every size, count and extent
// Golly makes a wider or taller torus this size, without a word.
constexpr uint64_t GOLLY_TORUS_LIMIT = 2000000000;
// Golly reads a line in pieces of this many bytes and takes each piece for
// a line of its own, so the rest of a longer `#` line becomes cells.
constexpr size_t GOLLY_LINE_BYTES = 20000;
// Positions past the limit only matter as "past it"; capping them keeps any
// number of long blank runs from wrapping around.
constexpr uint64_t POSITION_CAP = uint64_t{1} << 40;

std::string located(uint64_t line, uint64_t column, std::string_view what) {
  std::string message = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
  message += what;
  return message;
}

std::string shown_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > ' ' && byte < 0x7f) return std::string("'") + c + "'";
  static constexpr char HEX[] = "0123456789abcdef";
  return std::string("byte 0x") + HEX[byte >> 4] + HEX[byte & 15];
}

std::string rules_phrase(unsigned rule_count) {
  return "the " + std::to_string(rule_count) + (rule_count == 1 ? " rule" : " rules") + " of the list";
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One line of the text before the cells; its byte i is in column i + 1.
struct Line {
  std::string_view text;
  uint64_t number;
};

size_t skip_blanks(std::string_view text, size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

// A size of the header or of the torus suffix: decimal digits, at most
// `limit`. `zero_allowed` is false for the torus.
bool read_size(const Line& line, size_t& i, std::string_view what, uint64_t limit, bool zero_allowed,
               uint32_t& value, std::string& error) {
  const size_t start = i;
  if (i < line.text.size() && line.text[i] == '-' && i + 1 < line.text.size() && is_digit(line.text[i + 1])) {
    error = located(line.number, start + 1, std::string(what) + " is negative");
    return false;
  }
  uint64_t number = 0;
  while (i < line.text.size() && is_digit(line.text[i])) {
    if (number <= SIZE_LIMIT) number = number * 10 + static_cast<unsigned>(line.text[i] - '0');
    ++i;
  }
  if (i == start) {
    error = located(line.number, start + 1, std::string(what) + " is not a number");
    return false;
  }
  if (number > limit) {
    error = located(line.number, start + 1,
                    std::string(what) + " is beyond " + std::to_string(limit) +
                        (limit == GOLLY_TORUS_LIMIT ? ", the largest Golly takes" : ""));
    return false;
  }
  if (number == 0 && !zero_allowed) {
    error = located(line.number, start + 1, std::string(what) + " is zero");
    return false;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

struct RuleText {
  std::string name;
  bool torus = false;
  uint32_t torus_width = 0;
  uint32_t torus_height = 0;
};

// NAME, NAME: or NAME:TW,H (Golly also takes :TW for a square and a
// lowercase t) from index i to the first white space; Golly drops one comma
// that ends the word. Golly's other grids (:P plane, :K Klein bottle, :C
// cross-surface, :S sphere, a twisted or shifted torus, a size 0 for an
// unbounded side) are refused.
bool read_rule(const Line& line, size_t& i, RuleText& rule, std::string& error) {
  const size_t start = i;
  while (i < line.text.size() && line.text[i] > ' ' && line.text[i] < 0x7f) ++i;
  std::string_view word = line.text.substr(start, i - start);
  if (!word.empty() && word.back() == ',') word.remove_suffix(1);
  const size_t colon = word.find(':');
  const std::string_view name = word.substr(0, colon);
  if (name.empty()) {
    error = located(line.number, start + 1, "rule name missing");
    return false;
  }
  rule = RuleText{std::string(name), false, 0, 0};
  if (colon == std::string_view::npos || colon + 1 == word.size()) return true;
  const Line suffix_line{line.text.substr(0, start + word.size()), line.number};
  size_t at = start + colon + 1;
  if (word[colon + 1] != 'T' && word[colon + 1] != 't') {
    error = located(line.number, at + 1,
                    "grid :" + std::string(word.substr(colon + 1)) + " is not a torus :TW,H");
    return false;
  }
  ++at;
  if (!read_size(suffix_line, at, "torus width", GOLLY_TORUS_LIMIT, false, rule.torus_width, error)) return false;
  rule.torus_height = rule.torus_width;
  if (at < suffix_line.text.size() && suffix_line.text[at] == ',') {
    ++at;
    if (at < suffix_line.text.size() &&
        !read_size(suffix_line, at, "torus height", GOLLY_TORUS_LIMIT, false, rule.torus_height, error))
      return false;
  }
  if (at < suffix_line.text.size()) {
    error = located(line.number, at + 1, "unexpected " + shown_byte(line.text[at]) + " in the torus size");
    return false;
  }
  rule.torus = true;
  return true;
}

bool expect(const Line& line, size_t& i, char c, std::string_view what, std::string& error) {
  i = skip_blanks(line.text, i);
  if (i < line.text.size() && line.text[i] == c) {
    i = skip_blanks(line.text, i + 1);
    return true;
  }
  error = located(line.number, i + 1, "expected " + std::string(what));
  return false;
}

// `x = W, y = H` with an optional `, rule = NAME`, white space optional
// around `=` and after the commas. A rule given replaces `rule`, which
// holds any `#r` rule before it.
bool read_header(const Line& line, RlePattern& pattern, RuleText& rule, std::string& error) {
  size_t i = 1;
  if (!expect(line, i, '=', "'=' after x in the header", error)) return false;
  const size_t width_at = i;
  if (!read_size(line, i, "size x", SIZE_LIMIT, true, pattern.width, error)) return false;
  if (!expect(line, i, ',', "', y = H' after the width", error)) return false;
  if (i >= line.text.size() || line.text[i] != 'y') {
    error = located(line.number, i + 1, "expected 'y = H' after the width");
    return false;
  }
  ++i;
  if (!expect(line, i, '=', "'=' after y in the header", error)) return false;
  const size_t height_at = i;
  if (!read_size(line, i, "size y", SIZE_LIMIT, true, pattern.height, error)) return false;
  i = skip_blanks(line.text, i);
  if (i < line.text.size()) {
    if (!expect(line, i, ',', "', rule = NAME' or the end of the header", error)) return false;
    if (line.text.substr(i, 4) != "rule") {
      error = located(line.number, i + 1, "expected 'rule = NAME' after the height");
      return false;
    }
    i += 4;
    if (!expect(line, i, '=', "'=' after rule in the header", error)) return false;
    RuleText header_rule;
    if (!read_rule(line, i, header_rule, error)) return false;
    rule = header_rule;
    i = skip_blanks(line.text, i);
    if (i < line.text.size()) {
      error = located(line.number, i + 1, "unexpected " + shown_byte(line.text[i]) + " after the rule name");
      return false;
    }
  }
  if (rule.torus) {
    const std::string torus = ":T" + std::to_string(rule.torus_width) + "," + std::to_string(rule.torus_height);
    if (pattern.width > rule.torus_width) {
      error = located(line.number, width_at + 1,
                      "x = " + std::to_string(pattern.width) + " is wider than the torus " + torus);
      return false;
    }
    if (pattern.height > rule.torus_height) {
      error = located(line.number, height_at + 1,
                      "y = " + std::to_string(pattern.height) + " is taller than the torus " + torus);
      return false;
    }
  }
  return true;
}

// Golly's `#CXRLE` line: words apart by white space, of which `Pos=X,Y`
// (X and Y with an optional minus sign) and `Gen=N` are read and others
// left, as Golly leaves them. A value that Golly would read otherwise than
// as written, or beyond 18 digits, is refused.
constexpr uint64_t PLACE_LIMIT = 999999999999999999;

bool read_place_number(const Line& line, size_t& i, std::string_view what, bool sign_allowed, int64_t& value,
                       std::string& error) {
  const size_t start = i;
  const bool negative = sign_allowed && i < line.text.size() && line.text[i] == '-';
  if (negative) ++i;
  uint64_t number = 0;
  const size_t digits = i;
  while (i < line.text.size() && is_digit(line.text[i])) {
    if (number <= PLACE_LIMIT) number = number * 10 + static_cast<unsigned>(line.text[i] - '0');
    ++i;
  }
  if (i == digits) {
    error = located(line.number, start + 1, std::string(what) + " is not a number");
    return false;
  }
  if (number > PLACE_LIMIT) {
    error = located(line.number, start + 1, std::string(what) + " is beyond 18 digits");
    return false;
  }
  value = negative ? -static_cast<int64_t>(number) : static_cast<int64_t>(number);
  return true;
}

bool read_place_line(const Line& line, RlePattern& pattern, std::string& error) {
  size_t i = 6;
  while (i < line.text.size()) {
    i = skip_blanks(line.text, i);
    const size_t word = i;
    if (line.text.substr(word, 4) == "Pos=") {
      i = word + 4;
      if (!read_place_number(line, i, "Pos x", true, pattern.x, error)) return false;
      if (i >= line.text.size() || line.text[i] != ',') {
        error = located(line.number, i + 1, "expected ',Y' after Pos=X");
        return false;
      }
      ++i;
      if (!read_place_number(line, i, "Pos y", true, pattern.y, error)) return false;
      pattern.placed = true;
    } else if (line.text.substr(word, 4) == "Gen=") {
      i = word + 4;
      int64_t generation = 0;
      if (!read_place_number(line, i, "Gen", false, generation, error)) return false;
      pattern.generation = static_cast<uint64_t>(generation);
    } else {
      while (i < line.text.size() && !is_blank(line.text[i])) ++i;
      continue;
    }
    if (i < line.text.size() && !is_blank(line.text[i])) {
      error = located(line.number, i + 1, "unexpected " + shown_byte(line.text[i]) + " in the #CXRLE line");
      return false;
    }
  }
  return true;
}

// `#r NAME` sets the rule as the header's rule would; Golly honours it when
// the header names none.
bool read_rule_line(const Line& line, RuleText& rule, std::string& error) {
  size_t i = 2;
  while (i < line.text.size() && static_cast<unsigned char>(line.text[i]) <= ' ') ++i;
  return read_rule(line, i, rule, error);
}

// The cells of the runs that fall in one word of one row, so that each
// word is written once for all of them: a read-modify-write of every plane
// for every short run is what painting a soup would otherwise spend its
// time on.
struct WordBatch {
  uint64_t masks[MAX_RULES] = {};  // per state
  uint64_t all = 0;
  int64_t row = 0;
  int64_t word = 0;
};

bool flush_batch(Tiles& field, WordBatch& batch) {
  if (!batch.all) return true;
  for (unsigned state = 1; state <= field.rule_count; ++state) {
    if (batch.masks[state - 1] && !set_word(field, batch.word, batch.row, batch.masks[state - 1], state)) return false;
    batch.masks[state - 1] = 0;
  }
  batch.all = 0;
  return true;
}

// Tokens go out with Golly's line breaking: a token that would pass the
// limit starts a new line.
struct TokenWriter {
  Output& out;
  size_t limit;
  char letters[MAX_STATES];  // of states 0 to 11
  size_t line_length = 0;
  // Rows and cells counted from the box's top-left cell.
  uint64_t row_of_last_token = 0;
  uint64_t written_to = 0;  // the cell after the last one written in the row
};

bool put_token(TokenWriter& writer, uint64_t count, char letter) {
  char* p = output_room(writer.out, 32);
  if (!p) return false;
  char digits[24];
  size_t length = 0;
  if (count > 1) length = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, count).ptr - digits);
  if (writer.line_length + length + 1 > writer.limit) {
    *p++ = '\n';
    writer.line_length = 0;
  }
  std::memcpy(p, digits, length);
  p += length;
  *p++ = letter;
  writer.line_length += length + 1;
  output_commit(writer.out, p);
  return true;
}

// A run of live cells of row y, after the `$` that end the rows before it
// and the empty cells before it in its row.
bool put_run(TokenWriter& writer, uint64_t y, uint64_t start, uint64_t length, unsigned state) {
  if (y != writer.row_of_last_token) {
    if (!put_token(writer, y - writer.row_of_last_token, '$')) return false;
    writer.row_of_last_token = y;
  }
  if (start > writer.written_to && !put_token(writer, start - writer.written_to, writer.letters[0])) return false;
  writer.written_to = start + length;
  return put_token(writer, length, writer.letters[state]);
}

}  // namespace

namespace {

// The bytes of an RLE text, in memory or read from a descriptor only as
// far as the parser has come, so that a text bad at its first byte is
// refused at once however long it is (or endless, as /dev/zero).
struct Source {
  std::string_view window;  // the bytes not yet consumed that are at hand
  int fd = -1;              // -1: the window is the whole text
  std::string buffer;
  bool ended = false;
  int read_error = 0;
  uint64_t offset = 0;  // of the window's first byte in the text
};

constexpr size_t READ_BYTES = size_t{1} << 16;

// Makes byte `ahead` of the window at hand when the text has it.
bool fill(Source& in, size_t ahead) {
  while (ahead >= in.window.size()) {
    if (in.fd < 0 || in.ended) return false;
    std::string rest(in.window);
    in.buffer.swap(rest);
    const size_t kept = in.buffer.size();
    in.buffer.resize(kept + READ_BYTES);
    ssize_t n;
    do n = read(in.fd, in.buffer.data() + kept, READ_BYTES);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) in.read_error = errno;
      in.ended = true;
      n = 0;
    }
    in.buffer.resize(kept + static_cast<size_t>(n));
    in.window = in.buffer;
  }
  return true;
}

// Byte `ahead` of what is not consumed, or -1 past the end of the text.
inline int peek(Source& in, size_t ahead = 0) {
  if (ahead >= in.window.size() && !fill(in, ahead)) return -1;
  return static_cast<unsigned char>(in.window[ahead]);
}

inline void consume(Source& in, size_t n = 1) {
  in.window.remove_prefix(n);
  in.offset += n;
}

// One line before the cells, up to its line break, which is not consumed.
// Only what decides it is read: a `#` or header line as far as Golly reads
// a line at once and one byte more, any other line up to its first byte
// that is not white space.
struct FirstLine {
  std::string text;     // at most GOLLY_LINE_BYTES + 1 bytes of it
  uint64_t length = 0;  // bytes read of it
  bool blank = true;    // a line of neither kind holds white space alone
};

FirstLine read_first_line(Source& in) {
  FirstLine line;
  for (int c; (c = peek(in)) >= 0 && c != '\n' && c != '\r';) {
    consume(in);
    ++line.length;
    if (line.text.size() <= GOLLY_LINE_BYTES) line.text += static_cast<char>(c);
    if (line.text[0] == '#' || line.text[0] == 'x') {
      if (line.text.size() > GOLLY_LINE_BYTES) break;
    } else if (!is_blank(static_cast<char>(c))) {
      line.blank = false;
      break;
    }
  }
  return line;
}

std::optional<RlePattern> parse(Source& in, unsigned rule_count, std::string& error) {
  RlePattern pattern;
  RuleText rule;
  uint64_t line_start = 0;
  uint64_t line_number = 1;
  bool commented = false;  // a `#` line was read

  // Lines before the header: `#` lines, empty ones, and after a `#` line
  // blank ones.
  for (;;) {
    if (peek(in) < 0) {
      error = located(line_number, in.offset - line_start + 1, "no header line x = W, y = H");
      return std::nullopt;
    }
    const FirstLine read = read_first_line(in);
    const Line line{read.text, line_number};
    const bool header = line.text.size() >= 1 && line.text[0] == 'x' &&
                        (line.text.size() == 1 || static_cast<unsigned char>(line.text[1]) <= ' ' ||
                         line.text[1] == '=');
    if ((header || line.text.starts_with('#')) && line.text.size() > GOLLY_LINE_BYTES) {
      error = located(line_number, GOLLY_LINE_BYTES + 1,
                      "line longer than 20000 characters before the cells (Golly reads the rest as cells)");
      return std::nullopt;
    }
    if (header) {
      if (!read_header(line, pattern, rule, error)) return std::nullopt;
      break;
    }
    if (line.text.starts_with("#r")) {
      if (!read_rule_line(line, rule, error)) return std::nullopt;
    } else if (line.text.starts_with("#CXRLE")) {
      if (!read_place_line(line, pattern, error)) return std::nullopt;
    } else if (!line.text.starts_with('#')) {
      const size_t first = skip_blanks(line.text, 0);
      if (!read.blank || first < line.text.size()) {
        error = located(line_number, first < line.text.size() ? first + 1 : read.length,
                        "no header line x = W, y = H before the cells");
        return std::nullopt;
      }
      // Golly takes a text for RLE by its first line that is not empty.
      if (read.length > 0 && !commented) {
        error = located(line_number, 1, "white space before the first '#' line or the header (Golly reads no RLE then)");
        return std::nullopt;
      }
    }
    commented = commented || line.text.starts_with('#');
    if (const int c = peek(in); c >= 0) {
      consume(in);
      if (c == '\r' && peek(in) == '\n') consume(in);
      line_start = in.offset;
      ++line_number;
    }
  }
  pattern.rule_name = rule.name;
  pattern.torus = rule.torus;
  pattern.torus_width = rule.torus_width;
  pattern.torus_height = rule.torus_height;

  // The cells. A count may stand at the end of a line and its letter on the
  // next (Golly joins the lines), but not apart from it by white space,
  // after which Golly forgets the count.
  uint64_t x = 0, y = 0;
  uint64_t count = 0;
  bool counting = false;
  uint64_t count_line = 0, count_column = 0;
  const auto fail = [&](uint64_t line, uint64_t column, std::string_view what) {
    error = located(line, column, what);
    return std::nullopt;
  };
  for (int byte; (byte = peek(in)) >= 0; consume(in)) {
    const char c = static_cast<char>(byte);
    const uint64_t column = in.offset - line_start + 1;
    if (is_digit(c)) {
      if (!counting) {
        counting = true;
        count = 0;
        count_line = line_number;
        count_column = column;
      }
      count = count * 10 + static_cast<unsigned>(c - '0');
      if (count > SIZE_LIMIT) return fail(count_line, count_column, "run count is beyond 2147483647");
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\r' && peek(in, 1) == '\n') consume(in);
      ++line_number;
      line_start = in.offset + 1;
      continue;
    }
    if (is_blank(c)) {
      if (counting)
        return fail(line_number, column,
                    "white space between the run count " + std::to_string(count) + " and its letter");
      continue;
    }
    if (c == '!') return pattern;
    const uint64_t n = counting ? count : 1;
    if (counting && count == 0) return fail(count_line, count_column, "run count is zero");
    counting = false;
    unsigned state;
    if (c == '.' || c == 'b') {
      x = std::min(x + n, POSITION_CAP);
      continue;
    } else if (c == '$') {
      x = 0;
      y = std::min(y + n, POSITION_CAP);
      continue;
    } else if (c == 'o') {
      state = 1;
    } else if (c >= 'A' && c <= 'X') {
      state = static_cast<unsigned>(c - 'A') + 1;
    } else if (c == 'x' && column == 1 && peek(in, 1) >= 0 &&
               (peek(in, 1) <= ' ' || peek(in, 1) == '=')) {
      return fail(line_number, column, "a second header line");
    } else if (c >= 'p' && c <= 'y') {
      return fail(line_number, column,
                  "state prefix " + shown_byte(c) + " (states 25 and above) is beyond " + rules_phrase(rule_count));
    } else if (c == '#' && column == 1) {
      return fail(line_number, column, "a '#' line after the header (Golly reads it as cells)");
    } else {
      return fail(line_number, column, shown_byte(c) + " is not RLE");
    }
    if (state > rule_count)
      return fail(line_number, column,
                  "state " + (c == 'o' ? std::string("o") : std::string(1, c)) + " is beyond " + rules_phrase(rule_count));
    if (pattern.torus && x + n > pattern.width)
      return fail(line_number, column, "cells beyond x = " + std::to_string(pattern.width) + " of a torus pattern");
    if (pattern.torus && y >= pattern.height)
      return fail(line_number, column, "row beyond y = " + std::to_string(pattern.height) + " of a torus pattern");
    if (x + n > SIZE_LIMIT) return fail(line_number, column, "cells beyond column 2147483647");
    if (y >= SIZE_LIMIT) return fail(line_number, column, "cells beyond row 2147483647");
    if (!pattern.runs.empty() && pattern.runs.back().y == y && pattern.runs.back().state == state &&
        uint64_t{pattern.runs.back().x} + pattern.runs.back().length == x)
      pattern.runs.back().length += static_cast<uint32_t>(n);
    else
      pattern.runs.push_back(RleRun{static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(n),
                                    static_cast<uint8_t>(state)});
    x += n;
    pattern.extent_width = std::max(pattern.extent_width, static_cast<uint32_t>(x));
    pattern.extent_height = std::max(pattern.extent_height, static_cast<uint32_t>(y + 1));
  }
  return pattern;
}

}  // namespace

std::optional<RlePattern> parse_rle(std::string_view text, unsigned rule_count, std::string& error) {
  Source in;
  in.window = text;
  return parse(in, rule_count, error);
}

std::optional<RlePattern> read_rle(int fd, unsigned rule_count, std::string& error, int& read_error) {
  Source in;
  in.fd = fd;
  std::optional<RlePattern> pattern = parse(in, rule_count, error);
  read_error = in.read_error;
  if (read_error) return std::nullopt;
  return pattern;
}

uint64_t pattern_tiles(const RlePattern& pattern, int64_t x, int64_t y) {
  // Each run's tiles, as a band and a span of columns of tiles, and the
  // neighbours its edge cells make the field add: the tiles beside its
  // ends where it touches a tile's side, and those above or below where it
  // lies in a tile's top or bottom row. The spans merged are the count.
  struct Span {
    int64_t band, first, last;
  };
  std::vector<Span> spans;
  for (const RleRun& run : pattern.runs) {
    const int64_t row = y + run.y, from = x + run.x, to = from + run.length - 1;
    const int64_t band = floor_div(row, TILE_ROWS);
    int64_t first = floor_div(from, TILE_WIDTH), last = floor_div(to, TILE_WIDTH);
    first -= from == first * TILE_WIDTH;
    last += to == last * TILE_WIDTH + TILE_WIDTH - 1;
    spans.push_back(Span{band, first, last});
    if (row - band * TILE_ROWS == 0) spans.push_back(Span{band - 1, first, last});
    if (row - band * TILE_ROWS == TILE_ROWS - 1) spans.push_back(Span{band + 1, first, last});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.band != b.band ? a.band < b.band : a.first < b.first; });
  uint64_t tiles = 0;
  for (size_t k = 0; k < spans.size();) {
    const int64_t band = spans[k].band;
    int64_t counted_to = INT64_MIN;  // the last column of tiles counted in the band
    for (; k < spans.size() && spans[k].band == band; ++k) {
      if (spans[k].last <= counted_to) continue;
      tiles += static_cast<uint64_t>(spans[k].last - std::max(spans[k].first, counted_to + 1) + 1);
      counted_to = spans[k].last;
    }
  }
  return tiles;
}

bool paint_pattern(Tiles& field, const RlePattern& pattern, uint32_t x, uint32_t y) {
  WordBatch batch;
  for (const RleRun& run : pattern.runs) {
    const int64_t row = int64_t{y} + run.y;
    const int64_t from = int64_t{x} + run.x;
    const int64_t to = from + run.length;
    for (int64_t word = from / 64; word <= (to - 1) / 64; ++word) {
      if (batch.all && (row != batch.row || word != batch.word) && !flush_batch(field, batch)) return false;
      const int64_t begin = std::max(from, word * 64), end = std::min(to, word * 64 + 64);
      const uint64_t mask = (~uint64_t{0} << (begin % 64)) & (~uint64_t{0} >> (63 - (end - 1) % 64));
      batch.row = row;
      batch.word = word;
      batch.masks[run.state - 1] |= mask;
      batch.all |= mask;
    }
  }
  return flush_batch(field, batch);
}

bool write_rle(Output& out, const Tiles& field, std::string_view rule_name, const std::optional<RlePlace>& place,
               std::string_view comments) {
  const LiveBox box = written_box(field);
  if (place && !field.torus) {
    std::string line = "#CXRLE Pos=" + std::to_string(box.x0 + place->x) + "," + std::to_string(box.y0 + place->y);
    if (place->generation > 0) line += " Gen=" + std::to_string(place->generation);
    line += '\n';
    if (!output_text(out, line)) return false;
  }
  if (!comments.empty() && !output_text(out, comments)) return false;
  const bool empty = box.empty || (field.torus && (field.width == 0 || field.height == 0));
  const uint64_t width = empty ? 0 : static_cast<uint64_t>(box.x1 - box.x0 + 1);
  const uint64_t height = empty ? 0 : static_cast<uint64_t>(box.y1 - box.y0 + 1);
  std::string header = "x = " + std::to_string(field.torus ? field.width : width) +
                       ", y = " + std::to_string(field.torus ? field.height : height) + ", rule = ";
  header += rule_name;
  if (field.torus) header += ":T" + std::to_string(field.width) + "," + std::to_string(field.height);
  header += '\n';
  if (!output_text(out, header)) return false;

  // Golly keeps two-state lines to 70 characters and others to 69, room
  // for a state of two letters.
  const bool two_state = field.rule_count == 1;
  TokenWriter writer{out, two_state ? size_t{70} : size_t{69}, {}};
  std::memcpy(writer.letters, two_state ? "bo" : ".ABCDEFGHIJK", two_state ? 2 : MAX_STATES);
  RowWalk walk = start_row_walk(field);
  for (uint64_t r = 0; r < height; ++r) {
    const int64_t y = box.y0 + static_cast<int64_t>(r);
    const uint32_t row = walk_to_row(walk, field, y);
    writer.written_to = 0;
    // The run being gathered; it is written when a cell of another state
    // or an empty cell ends it.
    uint64_t run_start = 0, run_length = 0;
    unsigned run_state = 0;
    for (size_t k = walk.band_begin; k < walk.band_end; ++k) {
      const uint32_t tile = walk.order[k];
      uint64_t words[MAX_RULES];
      uint64_t any = 0;
      for (unsigned s = 0; s < field.rule_count; ++s) any |= words[s] = tile_plane(field, tile, s + 1)[row];
      // Every live cell lies inside the box.
      const auto left = static_cast<uint64_t>(int64_t{field.tiles[tile].tx} * TILE_WIDTH - box.x0);
      while (any) {
        const unsigned bit = static_cast<unsigned>(std::countr_zero(any));
        // Exactly one plane has the cell; finding it without a branch.
        unsigned state = 0;
        for (unsigned s = 0; s < field.rule_count; ++s) state |= static_cast<unsigned>((words[s] >> bit) & 1) * (s + 1);
        const unsigned ones = static_cast<unsigned>(std::countr_one(words[state - 1] >> bit));
        const uint64_t cell = left + bit;
        if (run_length && state == run_state && cell == run_start + run_length) {
          run_length += ones;
        } else {
          if (run_length && !put_run(writer, r, run_start, run_length, run_state)) return false;
          run_start = cell;
          run_length = ones;
          run_state = state;
        }
        any = bit + ones == 64 ? 0 : any & ~(((uint64_t{1} << ones) - 1) << bit);
      }
    }
    if (run_length && !put_run(writer, r, run_start, run_length, run_state)) return false;
  }
  if (!put_token(writer, 1, '!')) return false;
  return output_text(out, "\n");
}

namespace {

// The fewest decimals that read back as the density. printf's digits are
// exact and strtod rounds correctly, so the page's C library and the
// command line's give the same text.
std::string density_text(double density) {
  char digits[400];
  for (int decimals = 0; decimals < 340; ++decimals) {
    std::snprintf(digits, sizeof digits, "%.*f", decimals, density);
    if (std::strtod(digits, nullptr) == density) break;
  }
  return digits;
}

}  // namespace

std::string rle_comments(const RleSource& source, uint64_t generation) {
  std::string list(source.list_text);
  std::replace_if(list.begin(), list.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  std::string text = "#C cellquilt-run " + std::to_string(source.action) + " ";
  for (size_t at = 0;;) {
    size_t end = std::min(list.size(), at + COMMENT_LIST_BYTES);
    // Never inside a character: back over its continuation bytes.
    for (size_t k = 0; k < 3 && end < list.size() && end > at + 1 && (list[end] & 0xC0) == 0x80; ++k) --end;
    text.append(list, at, end - at);
    text += '\n';
    if (end == list.size()) break;
    text += "#C ";
    at = end;
  }
  if (source.soup) {
    text += "#C soup " + std::to_string(source.soup_width) + "x" + std::to_string(source.soup_height) +
            ", density " + density_text(source.density) + ", seed " + std::to_string(source.seed) + ", ";
  } else {
    text += "#C pattern, ";
  }
  return text + "generation " + std::to_string(generation) + "\n";
}
