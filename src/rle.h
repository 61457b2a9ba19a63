// Golly's RLE, read and written.
//
// Read: `#` lines and empty lines (Golly's `#CXRLE Pos=X,Y Gen=N` among
// them, read for the pattern's place and generation), and once a `#` line has come, lines of
// white space (one before it makes Golly take the text for another
// format); then the header `x = W, y = H` with an optional `, rule = NAME`
// whose suffix `:TW,H` makes a torus (`#r NAME` before the header names
// the rule when the header does not); runs with counts; `.` or `b` for
// state 0, `A` to `K` for states 1 to 11 and `o` for state 1; `$` ends a
// row (with a count, several); `!` ends the pattern and whatever follows
// it is not read; the end of the text ends it too. White space and line
// breaks may stand between tokens, and a line break between a count and
// its letter. What Golly would read otherwise than as written is refused
// rather than guessed: a character RLE does not have (Golly skips it),
// white space between a count and its letter (Golly drops the count), a
// count of 0 (Golly reads 1), a `#` line after the header (Golly reads it
// as cells), and a `#` or header line longer than the 20000 bytes Golly
// reads of a line at once. Every size, count and extent is at most
// 2^31 - 1, and a side of a torus at most 2,000,000,000: Golly takes a
// larger one for that size.
// Written: as Golly writes it, lines of at most 70 characters with two
// states and 69 with more, no token split.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles.h"
#include "output.h"

// Cells x to x + length - 1 of row y are in `state` (never 0).
struct RleRun {
  uint32_t x;
  uint32_t y;
  uint32_t length;
  uint8_t state;
};

struct RlePattern {
  uint32_t width = 0;     // x of the header
  uint32_t height = 0;    // y of the header
  std::string rule_name;  // NAME without its suffix; empty when none is given
  bool torus = false;     // the rule carried :TW,H
  uint32_t torus_width = 0;
  uint32_t torus_height = 0;
  // One past the rightmost and the lowest live cell; at most width and
  // height on a torus pattern, where cells beyond them are refused.
  uint32_t extent_width = 0;
  uint32_t extent_height = 0;
  std::vector<RleRun> runs;  // in reading order
  // Golly's `#CXRLE Pos=X,Y Gen=N` line before the header: the cell where
  // the pattern's cell (0, 0) lies, and the pattern's generation.
  bool placed = false;  // Pos was given
  int64_t x = 0;
  int64_t y = 0;
  uint64_t generation = 0;
};

// The plane's place and generation that a `#CXRLE` line gives: the field's
// cell (0, 0) is the cell (x, y) in Golly's coordinates.
struct RlePlace {
  int64_t x = 0;
  int64_t y = 0;
  uint64_t generation = 0;
};

// Reads a whole RLE text. States above `rule_count` are refused. On failure
// gives nothing and sets `error` to one line without a newline, starting
// with where the fault is: "line 3, column 14: ..." (lines end at LF, CR
// or CR LF; columns count bytes from 1).
std::optional<RlePattern> parse_rle(std::string_view text, unsigned rule_count, std::string& error);
// The same, read from a descriptor only as far as the text is read, so a
// text is refused at its first bad byte however long it is. A read that
// fails gives nothing and sets `read_error` to its errno (0 otherwise).
std::optional<RlePattern> read_rle(int fd, unsigned rule_count, std::string& error, int& read_error);

// Tiles of the plane that painting the pattern makes, its cell (0, 0) at
// (x, y): those that hold its live cells and the neighbours their edge
// cells need.
uint64_t pattern_tiles(const RlePattern& pattern, int64_t x, int64_t y);

// Sets the pattern's cells in the field, its cell (0, 0) at (x, y), and
// clears them in the other planes; every run must fit. The pattern's empty
// cells are left as they are. False when the plane's tiles cannot get
// their memory.
bool paint_pattern(Tiles& field, const RlePattern& pattern, uint32_t x, uint32_t y);

// The field as RLE after the header line `x = W, y = H, rule = NAME`: on a
// torus the whole torus, with the suffix `:TW,H` on NAME; on the plane the
// live cells' box (x = 0, y = 0 and a lone `!` when none lives). With one
// rule, `b` and `o` as Golly writes two-state patterns; otherwise `.` and
// `A` to `K`. The text stays in the buffer for the caller to flush; false
// when a flush on the way failed. Golly reads a torus side beyond
// 2,000,000,000 as that size, so such a torus has no faithful RLE.
// With a place, a pattern on the plane starts with Golly's line
// `#CXRLE Pos=X,Y Gen=N`: X,Y the top-left cell of the live cells' box in
// Golly's coordinates, and Gen, which Golly leaves out at 0, the generation.
// `comments`, whole lines each ending in a newline, follow the `#CXRLE`
// line and come before the header, where Golly writes its comments.
bool write_rle(Output& out, const Tiles& field, std::string_view rule_name,
               const std::optional<RlePlace>& place = std::nullopt, std::string_view comments = {});

// Where a quilt's field came from: its action and list, and the soup it
// started as, or a pattern (a file, or a field drawn or pasted).
struct RleSource {
  unsigned action = 0;          // as read, never the text as given
  std::string_view list_text;   // as given
  bool soup = false;
  uint32_t soup_width = 0;
  uint32_t soup_height = 0;
  double density = 0;
  uint64_t seed = 0;
};

// The `#C` lines that open an RLE of the field at `generation`, which Golly
// shows as the pattern's comments:
//   #C cellquilt-run ACTION LIST
//   #C soup WxH, density D, seed S, generation N   (or: #C pattern, generation N)
// D is the shortest decimal that reads back as the density, with no
// exponent, as --density takes it. A line break in the list (which the
// checks refuse) is written as a space, so the list never ends the line;
// a list beyond COMMENT_LIST_BYTES goes on over further `#C ` lines, each
// well under the line Golly reads at once, split between whole UTF-8
// characters.
constexpr size_t COMMENT_LIST_BYTES = 1000;
std::string rle_comments(const RleSource& source, uint64_t generation);
