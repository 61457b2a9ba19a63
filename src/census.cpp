#include "census.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "golly_export.h"

namespace {

// The longest decimal uint64_t and the comma or newline after it.
constexpr size_t NUMBER_BYTES = 21;

bool needs_quotes(std::string_view item) {
  if (item.find_first_of("\",\r\n") != std::string_view::npos) return true;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !item.empty() && (blank(item.front()) || blank(item.back()));
}

}  // namespace

void append_csv_field(std::string& line, std::string_view item) {
  if (!needs_quotes(item)) {
    line += item;
    return;
  }
  line += '"';
  for (char c : item) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

namespace {

// The chart, in user units of the viewBox. The plot keeps its size; the
// legend column widens for long items.
constexpr double PLOT_LEFT = 90;
constexpr double PLOT_TOP = 70;
constexpr double PLOT_WIDTH = 620;
constexpr double PLOT_HEIGHT = 420;
constexpr double LEGEND_LEFT = PLOT_LEFT + PLOT_WIDTH + 24;
constexpr double LEGEND_ROW = 22;
constexpr double LEGEND_FONT = 13;
// A generous width of one character of the sans-serif font at
// LEGEND_FONT, as no font metrics are at hand.
constexpr double LEGEND_CHAR = 0.62 * LEGEND_FONT;
constexpr double MIN_WIDTH = 900;
constexpr double HEIGHT = 560;

constexpr std::string_view TEXT_COLOUR = "#d8d8e0";
constexpr std::string_view AXIS_COLOUR = "#a0a0b0";
constexpr std::string_view GRID_COLOUR = "#2e2e3c";

void append_number(std::string& svg, double value) {
  // printf's "%.1f" in the C locale, which no program here changes: the
  // same digits as to_chars would give, and every C++ library has it.
  char digits[32];
  const int length = std::snprintf(digits, sizeof digits, "%.1f", value);
  const char* end = digits + std::clamp(length, 0, static_cast<int>(sizeof digits) - 1);
  // "12.0" reads as well as "12", in fewer bytes.
  if (end - digits >= 2 && end[-1] == '0' && end[-2] == '.') end -= 2;
  svg.append(digits, static_cast<size_t>(end - digits));
}

void append_integer(std::string& svg, uint64_t value) {
  char digits[NUMBER_BYTES];
  svg.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// With a comma between groups of three digits, for the title.
void append_grouped(std::string& svg, uint64_t value) {
  char digits[NUMBER_BYTES];
  const size_t length = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  for (size_t k = 0; k < length; ++k) {
    if (k > 0 && (length - k) % 3 == 0) svg += ',';
    svg += digits[k];
  }
}

std::string colour(unsigned state) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex = "#";
  for (unsigned char c : STATE_COLOURS[state]) {
    hex += HEX[c >> 4];
    hex += HEX[c & 15];
  }
  return hex;
}

void append_code_point(std::string& svg, uint32_t point) {
  if (point < 0x80) {
    svg += static_cast<char>(point);
  } else if (point < 0x800) {
    svg += static_cast<char>(0xc0 | point >> 6);
    svg += static_cast<char>(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    svg += static_cast<char>(0xe0 | point >> 12);
    svg += static_cast<char>(0x80 | (point >> 6 & 0x3f));
    svg += static_cast<char>(0x80 | (point & 0x3f));
  } else {
    svg += static_cast<char>(0xf0 | point >> 18);
    svg += static_cast<char>(0x80 | (point >> 12 & 0x3f));
    svg += static_cast<char>(0x80 | (point >> 6 & 0x3f));
    svg += static_cast<char>(0x80 | (point & 0x3f));
  }
}

// The code point of the UTF-8 sequence at `at`, and its length in `bytes`;
// a byte that starts no well-formed sequence (overlong, a surrogate, beyond
// U+10FFFF, cut short) is one byte of U+FFFD.
uint32_t decode_utf8(std::string_view text, size_t at, size_t& bytes) {
  constexpr uint32_t REPLACEMENT = 0xfffd;
  const auto lead = static_cast<unsigned char>(text[at]);
  bytes = 1;
  if (lead < 0x80) return lead;
  size_t length;
  uint32_t point, least;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, point = lead & 0x1fu, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, point = lead & 0x0fu, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, point = lead & 0x07u, least = 0x10000;
  } else {
    return REPLACEMENT;
  }
  if (text.size() - at < length) return REPLACEMENT;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0) != 0x80) return REPLACEMENT;
    point = point << 6 | (next & 0x3fu);
  }
  if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return REPLACEMENT;
  bytes = length;
  return point;
}

}  // namespace

// Text as XML character data that is always well-formed, whatever bytes an
// item holds: the markup characters as entities, and what XML 1.0 cannot
// hold at all (control characters, U+FFFE, U+FFFF, malformed UTF-8) as
// U+FFFD. Gives the number of characters shown.
size_t append_xml_text(std::string& svg, std::string_view text) {
  size_t shown = 0;
  for (size_t at = 0, bytes = 0; at < text.size(); at += bytes, ++shown) {
    uint32_t point = decode_utf8(text, at, bytes);
    if ((point < 0x20 && point != '\t' && point != '\n' && point != '\r') || point == 0xfffe || point == 0xffff)
      point = 0xfffd;
    switch (point) {
      case '&': svg += "&amp;"; break;
      case '<': svg += "&lt;"; break;
      case '>': svg += "&gt;"; break;
      case '"': svg += "&quot;"; break;
      default: append_code_point(svg, point);
    }
  }
  return shown;
}

namespace {

// The smallest of 1, 2, 5, 10, 20 ... that cuts `range` into at most
// `ticks` steps.
uint64_t nice_step(uint64_t range, uint64_t ticks) {
  const uint64_t least = std::max<uint64_t>(1, range / ticks + (range % ticks != 0));
  for (uint64_t magnitude = 1;; magnitude *= 10) {
    for (uint64_t m : {1, 2, 5})
      if (m * magnitude >= least) return m * magnitude;
    if (magnitude > std::numeric_limits<uint64_t>::max() / 100) return magnitude * 10;
  }
}

// A tick value: plain below ten thousand, otherwise in thousands, millions
// ... of the axis' largest value, with the decimals it needs (250k, 1.5M).
void append_tick_label(std::string& svg, uint64_t value, uint64_t axis_end) {
  static constexpr char SUFFIXES[] = "kMGTPE";
  if (axis_end < 10000) {
    append_integer(svg, value);
    return;
  }
  uint64_t unit = 1;
  int suffix = -1;
  while (axis_end / unit >= 1000) {
    unit *= 1000;
    ++suffix;
  }
  if (value == 0) {
    svg += '0';
    return;
  }
  append_integer(svg, value / unit);
  uint64_t place = unit;
  while (value % place != 0) place /= 10;
  if (place < unit) {
    svg += '.';
    for (uint64_t digit = unit / 10; digit >= place; digit /= 10) svg += static_cast<char>('0' + value / digit % 10);
  }
  svg += SUFFIXES[suffix];
}

// ` name="value"`, and the caller's further attributes, as given.
void append_attribute(std::string& svg, std::string_view name, double value) {
  svg += ' ';
  svg += name;
  svg += "=\"";
  append_number(svg, value);
  svg += '"';
}
void append_attributes(std::string& svg, std::string_view attributes) {
  if (attributes.empty()) return;
  svg += ' ';
  svg += attributes;
}

void append_text(std::string& svg, double x, double y, std::string_view attributes) {
  svg += "<text";
  append_attribute(svg, "x", x);
  append_attribute(svg, "y", y);
  append_attributes(svg, attributes);
  svg += '>';
}

void append_line(std::string& svg, double x1, double y1, double x2, double y2, std::string_view stroke,
                 std::string_view attributes = {}) {
  svg += "<line";
  append_attribute(svg, "x1", x1);
  append_attribute(svg, "y1", y1);
  append_attribute(svg, "x2", x2);
  append_attribute(svg, "y2", y2);
  svg += " stroke=\"";
  svg += stroke;
  svg += '"';
  append_attributes(svg, attributes);
  svg += "/>\n";
}

}  // namespace

std::vector<std::string> rule_items(std::string_view list_text) {
  const std::vector<std::string_view> items = list_items(list_text);
  return std::vector<std::string>(items.begin(), items.end());
}

bool write_census_header(Output& out, const std::vector<std::string>& items) {
  std::string line = "generation,empty";
  for (const std::string& item : items) {
    line += ',';
    append_csv_field(line, item);
  }
  line += '\n';
  return output_text(out, line);
}

bool write_census_row(Output& out, uint64_t generation, const StateCounts& counts, unsigned rule_count) {
  char* at = output_room(out, NUMBER_BYTES * (rule_count + 2));
  if (!at) return false;
  at = std::to_chars(at, at + NUMBER_BYTES, generation).ptr;
  for (unsigned state = 0; state <= rule_count; ++state) {
    *at++ = ',';
    at = std::to_chars(at, at + NUMBER_BYTES, counts.counts[state]).ptr;
  }
  *at++ = '\n';
  output_commit(out, at);
  return true;
}

void record_census(CensusHistory& history, uint64_t generation, const StateCounts& counts) {
  history.last = counts;
  history.last_generation = generation;
  if (generation % history.stride != 0) return;
  if (history.generations.size() == CENSUS_SAMPLES) {
    // Keep the multiples of the doubled stride, in place.
    const uint64_t stride = history.stride * 2;
    size_t kept = 0;
    for (size_t k = 0; k < history.generations.size(); ++k) {
      if (history.generations[k] % stride != 0) continue;
      history.generations[kept] = history.generations[k];
      history.samples[kept] = history.samples[k];
      ++kept;
    }
    history.generations.resize(kept);
    history.samples.resize(kept);
    history.stride = stride;
    if (generation % stride != 0) return;
  }
  if (history.generations.capacity() < CENSUS_SAMPLES) {
    history.generations.reserve(CENSUS_SAMPLES);
    history.samples.reserve(CENSUS_SAMPLES);
  }
  history.generations.push_back(generation);
  history.samples.push_back(counts);
}

bool write_census_plot(Output& out, const CensusHistory& history, const std::vector<std::string>& items) {
  const unsigned rules = history.rule_count;
  const bool any = !history.generations.empty();
  const bool last_apart = any && history.last_generation != history.generations.back();
  const uint64_t first_generation = any ? history.generations.front() : 0;
  const uint64_t last_generation = any ? history.last_generation : 0;

  // The legend column is as wide as its longest item; the text is made
  // first so that its width is known.
  std::string legend;
  size_t longest = 0;
  for (unsigned rule = 1; rule <= rules; ++rule) {
    const double y = PLOT_TOP + 10 + (rule - 1) * LEGEND_ROW;
    append_line(legend, LEGEND_LEFT, y, LEGEND_LEFT + 22, y, colour(rule), "stroke-width=\"3\"");
    append_text(legend, LEGEND_LEFT + 30, y + 4.5, "fill=\"" + colour(rule) + '"');
    longest = std::max(longest, append_xml_text(legend, rule - 1 < items.size() ? items[rule - 1] : ""));
    legend += "</text>\n";
  }
  const double width = std::max(MIN_WIDTH, LEGEND_LEFT + 30 + static_cast<double>(longest) * LEGEND_CHAR + 16);

  uint64_t most = 0;
  for (const StateCounts& sample : history.samples)
    for (unsigned rule = 1; rule <= rules; ++rule) most = std::max(most, sample.counts[rule]);
  if (last_apart)
    for (unsigned rule = 1; rule <= rules; ++rule) most = std::max(most, history.last.counts[rule]);
  const uint64_t cell_step = nice_step(most, 5);
  const uint64_t cell_top = std::max<uint64_t>(1, most / cell_step + (most % cell_step != 0)) * cell_step;
  const uint64_t span = std::max<uint64_t>(1, last_generation - first_generation);
  const uint64_t generation_step = nice_step(span, 8);

  // A lone generation (a run of no generations) stands in the middle of
  // its axis, where its dots are not hidden by the axis of the cells.
  const bool lone = any && first_generation == last_generation;
  auto x_of = [&](uint64_t generation) {
    if (lone) return PLOT_LEFT + PLOT_WIDTH / 2;
    return PLOT_LEFT + static_cast<double>(generation - first_generation) / static_cast<double>(span) * PLOT_WIDTH;
  };
  auto y_of = [&](uint64_t cells) {
    return PLOT_TOP + PLOT_HEIGHT - static_cast<double>(cells) / static_cast<double>(cell_top) * PLOT_HEIGHT;
  };

  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
  append_attribute(svg, "width", width);
  append_attribute(svg, "height", HEIGHT);
  svg += " viewBox=\"0 0 ";
  append_number(svg, width);
  svg += ' ';
  append_number(svg, HEIGHT);
  svg += "\" font-family=\"sans-serif\">\n";

  std::string title = lone ? "Cells per rule, generation " : "Cells per rule, generations ";
  append_grouped(title, first_generation);
  if (!lone) {
    title += " to ";
    append_grouped(title, last_generation);
  }
  if (history.cells != 0) {
    title += " (";
    append_grouped(title, history.cells);
    title += " cells)";
  }
  svg += "<title>";
  svg += title;
  svg += "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"" + colour(0) + "\"/>\n";
  append_text(svg, PLOT_LEFT, 36, "font-size=\"18\" stroke=\"none\" fill=\"" + std::string(TEXT_COLOUR) + '"');
  svg += title;
  svg += "</text>\n";

  // Grid and ticks of the cells, then of the generations.
  svg += "<g font-size=\"12\" stroke=\"none\" fill=\"";
  svg += TEXT_COLOUR;
  svg += "\">\n";
  for (uint64_t cells = 0; cells <= cell_top; cells += cell_step) {
    const double y = y_of(cells);
    append_line(svg, PLOT_LEFT, y, PLOT_LEFT + PLOT_WIDTH, y, GRID_COLOUR);
    append_line(svg, PLOT_LEFT - 5, y, PLOT_LEFT, y, AXIS_COLOUR);
    append_text(svg, PLOT_LEFT - 9, y + 4, "text-anchor=\"end\"");
    append_tick_label(svg, cells, cell_top);
    svg += "</text>\n";
    if (cell_top - cells < cell_step) break;
  }
  for (uint64_t generation = (first_generation + generation_step - 1) / generation_step * generation_step;
       generation <= first_generation + span; generation += generation_step) {
    if (lone) generation = first_generation;
    const double x = x_of(generation);
    append_line(svg, x, PLOT_TOP + PLOT_HEIGHT, x, PLOT_TOP + PLOT_HEIGHT + 5, AXIS_COLOUR);
    append_text(svg, x, PLOT_TOP + PLOT_HEIGHT + 20, "text-anchor=\"middle\"");
    append_tick_label(svg, generation, lone ? generation : first_generation + span);
    svg += "</text>\n";
    if (lone || first_generation + span - generation < generation_step) break;
  }
  append_line(svg, PLOT_LEFT, PLOT_TOP, PLOT_LEFT, PLOT_TOP + PLOT_HEIGHT, AXIS_COLOUR);
  append_line(svg, PLOT_LEFT, PLOT_TOP + PLOT_HEIGHT, PLOT_LEFT + PLOT_WIDTH, PLOT_TOP + PLOT_HEIGHT, AXIS_COLOUR);
  append_text(svg, PLOT_LEFT + PLOT_WIDTH / 2, PLOT_TOP + PLOT_HEIGHT + 46, "text-anchor=\"middle\"");
  svg += "generation</text>\n";
  svg += "<text transform=\"translate(24 ";
  append_number(svg, PLOT_TOP + PLOT_HEIGHT / 2);
  svg += ") rotate(-90)\" text-anchor=\"middle\">cells</text>\n</g>\n";

  // The lines, the first rule drawn last so that it stays on top, as the
  // legend lists it first.
  svg += "<g fill=\"none\" stroke-width=\"1.5\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n";
  for (unsigned rule = rules; rule >= 1; --rule) {
    svg += "<polyline stroke=\"" + colour(rule) + (lone ? "\" stroke-width=\"8" : "") + "\" points=\"";
    auto point = [&](uint64_t generation, uint64_t cells) {
      append_number(svg, x_of(generation));
      svg += ',';
      append_number(svg, y_of(cells));
      svg += ' ';
    };
    for (size_t k = 0; k < history.generations.size(); ++k)
      point(history.generations[k], history.samples[k].counts[rule]);
    if (last_apart) point(history.last_generation, history.last.counts[rule]);
    // A lone sample as a line of no length, which the round cap shows as
    // a dot.
    if (history.generations.size() == 1 && !last_apart)
      point(history.generations[0], history.samples[0].counts[rule]);
    if (svg.back() == ' ') svg.pop_back();
    svg += "\"/>\n";
  }
  svg += "</g>\n<g font-size=\"13\" stroke=\"none\">\n";
  svg += legend;
  svg += "</g>\n</svg>\n";
  return output_text(out, svg);
}
