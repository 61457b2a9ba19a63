// Golly's RLE: what is read from good and bad texts, what is written, and
// that written files come back as the same cells, here and in bgolly.
#include "rle.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "program.h"

namespace {

// The pattern in one line: header values, then the rows of cells as `.`
// and `A` to `K` joined by `/`, each row without its trailing empty cells.
std::string described(const RlePattern& pattern) {
  // One string for each row of the extent, so blank rows stay as empty strings and show as slashes
  // in a row: `2A$3$3.C$!` has cells in rows 0 and 4 and gives `AA////...C`. This takes memory for
  // each row and cell, so it suits only patterns of modest extent.
  std::vector<std::string> rows(pattern.extent_height);
  for (const RleRun& run : pattern.runs) {
    std::string& row = rows[run.y];
    // The row grows just to the end of the run and the gap before it fills with dots: `2.B` is a
    // run at x = 2 of length 1, which makes the row three long, `..B`. A row never grows for dead
    // cells behind its last run.
    if (row.size() < run.x + run.length) row.resize(run.x + run.length, '.');
    for (uint32_t k = 0; k < run.length; ++k) row[run.x + k] = static_cast<char>('A' + run.state - 1);
  }
  std::string text = std::to_string(pattern.width) + "x" + std::to_string(pattern.height) + " rule=" +
                     pattern.rule_name;
  if (pattern.torus) text += " torus=" + std::to_string(pattern.torus_width) + "," + std::to_string(pattern.torus_height);
  text += " extent=" + std::to_string(pattern.extent_width) + "x" + std::to_string(pattern.extent_height) + " |";
  // The first row follows a space and the others a slash, so a pattern without rows ends in the
  // bare `|`.
  for (size_t y = 0; y < rows.size(); ++y) text += (y ? "/" : " ") + rows[y];
  return text;
}

// `rules` is the length of the rule list the text is read against, which sets the highest state it
// may hold. A null `expected` asks only that the text is accepted, for a pattern too long to spell
// out here.
struct GoodCase {
  const char* what;
  std::string text;
  unsigned rules;
  const char* expected;
};

// Texts that must be accepted, with their described() form. The header's size and the extent are
// separate there: `x = 1, y = 1` over `3A$$A!` keeps 1x1 as its size and has the extent 3x3, while
// a header of 3x1 over a single `A` has the extent 1x1.
const GoodCase GOOD[] = {
    {"spaces as Golly writes them", "x = 3, y = 3, rule = Q3\nABC$.A.$2B!\n", 3,
     "3x3 rule=Q3 extent=3x3 | ABC/.A/BB"},
    {"no spaces", "x=3,y=1,rule=Q3\nABC!", 3, "3x1 rule=Q3 extent=3x1 | ABC"},
    {"spaces and tabs anywhere in the header", "x  =3 ,\ty=  1 ,rule =\tQ3  \nA!", 3,
     "3x1 rule=Q3 extent=1x1 | A"},
    {"no rule", "x = 2, y = 1\noo!", 1, "2x1 rule= extent=2x1 | AA"},
    {"a torus", "x = 3, y = 2, rule = Q3:T10,8\nA$2.B!", 3, "3x2 rule=Q3 torus=10,8 extent=3x2 | A/..B"},
    {"the largest torus", "x = 1, y = 1, rule = Q3:T2000000000,2000000000\nA!", 3,
     "1x1 rule=Q3 torus=2000000000,2000000000 extent=1x1 | A"},
    {"a square torus, lowercase", "x = 1, y = 1, rule = Q3:t7\nC!", 3, "1x1 rule=Q3 torus=7,7 extent=1x1 | C"},
    {"a comma ending the rule", "x = 1, y = 1, rule = Q3:T10,8,\nA!", 3,
     "1x1 rule=Q3 torus=10,8 extent=1x1 | A"},
    {"an empty grid suffix is the plane", "x = 1, y = 1, rule = Q3:\nA!", 3, "1x1 rule=Q3 extent=1x1 | A"},
    {"b and o", "x = 5, y = 2, rule = Life\n2b3o$obo!", 1, "5x2 rule=Life extent=5x2 | ..AAA/A.A"},
    {"o in a multi-state file", "x = 2, y = 1, rule = Q3\noB!", 3, "2x1 rule=Q3 extent=2x1 | AB"},
    {"every state of eleven rules", "x = 11, y = 1, rule = Q11\nABCDEFGHIJK!", 11,
     "11x1 rule=Q11 extent=11x1 | ABCDEFGHIJK"},
    {"counts of runs and rows", "x = 4, y = 5, rule = Q3\n2A$3$3.C$!", 3, "4x5 rule=Q3 extent=4x5 | AA////...C"},
    {"leading zeros of a count", "x = 3, y = 1, rule = Q3\n03A!", 3, "3x1 rule=Q3 extent=3x1 | AAA"},
    {"lines broken anywhere, between a count and its letter too",
     "x = 12, y = 2, rule = Q3\r\n1\r\n2\r\nA\r\n$\r\r 3\rB\n\n!", 3, "12x2 rule=Q3 extent=12x2 | AAAAAAAAAAAA/BBB"},
    {"white space between tokens", "x = 3, y = 2, rule = Q3\n A B\t$ 2C !", 3, "3x2 rule=Q3 extent=2x2 | AB/CC"},
    {"# lines and blank lines before the header",
     "\n\r\n#N name\n#C a comment: x = 9, y = 9\n\n  \n#CXRLE Pos=1,1\nx = 1, y = 1, rule = Q3\nC!", 3,
     "1x1 rule=Q3 extent=1x1 | C"},
    {"#r names the rule", "#r Q3:T5,4\nx = 1, y = 1\nA!", 3, "1x1 rule=Q3 torus=5,4 extent=1x1 | A"},
    {"the header's rule wins over #r", "#r Q3:T5,4\nx = 1, y = 1, rule = Q2\nA!", 3, "1x1 rule=Q2 extent=1x1 | A"},
    {"nothing after ! is read", "x = 1, y = 1, rule = Q3\nA!zz 0D\n#x\n@RULE Q3\n@TREE\n", 3,
     "1x1 rule=Q3 extent=1x1 | A"},
    {"a count before ! or at the end means nothing", "x = 2, y = 1, rule = Q3\nAB3!", 3, "2x1 rule=Q3 extent=2x1 | AB"},
    {"the end of the text without !", "x = 2, y = 1, rule = Q3\nAB\n12", 3, "2x1 rule=Q3 extent=2x1 | AB"},
    {"empty", "x = 0, y = 0, rule = Q3\n!\n", 3, "0x0 rule=Q3 extent=0x0 |"},
    {"empty torus", "x = 0, y = 0, rule = Q3:T4,4\n!\n", 3, "0x0 rule=Q3 torus=4,4 extent=0x0 |"},
    {"dead cells beyond a torus pattern's size", "x = 1, y = 1, rule = Q3:T4,4\nA5.$3$!", 3,
     "1x1 rule=Q3 torus=4,4 extent=1x1 | A"},
    {"cells beyond x and y on the plane", "x = 1, y = 1, rule = Q3\n3A$$A!", 3, "1x1 rule=Q3 extent=3x3 | AAA//A"},
    {"a long data line, read whole as by Golly",
     "x = 40000, y = 1, rule = Q3\n" + std::string(20000, '.') + "A" + std::string(19999, '.') + "B!", 3,
     nullptr},
    {"a # line as long as Golly reads whole", "#" + std::string(19999, 'o') + "\nx = 1, y = 1, rule = Q3\nA!", 3,
     "1x1 rule=Q3 extent=1x1 | A"},
};

TEST(RleRead, GoodTextsGiveTheirCells) {
  for (const GoodCase& test : GOOD) {
    std::string error;
    const std::optional<RlePattern> pattern = parse_rle(test.text, test.rules, error);
    // The parser's own message is shown when a good text is refused, and the pattern must exist
    // before described() may look into it.
    ASSERT_TRUE(pattern) << test.what << ": " << error;
    if (test.expected) {
      EXPECT_EQ(described(*pattern), test.expected) << test.what;
    }
  }
}

TEST(RleRead, LongRunsAndLimits) {
  std::string error;
  // The furthest cells a plane pattern may have. The first row skips 2147483645 columns, so its
  // two cells end in column 2147483646, counted from 0; one `$` and then 2147483645 more bring the
  // last cell to row 2147483646. Both extents are therefore 2147483647, or 2^31 - 1.
  std::optional<RlePattern> pattern =
      parse_rle("x = 2147483647, y = 2147483647, rule = Q3\n2147483645b2A$2147483645$C!", 3, error);
  ASSERT_TRUE(pattern) << error;
  ASSERT_EQ(pattern->runs.size(), 2u);
  EXPECT_EQ(pattern->runs[0].x, 2147483645u);
  EXPECT_EQ(pattern->runs[0].length, 2u);
  EXPECT_EQ(pattern->runs[1].y, 2147483646u);
  EXPECT_EQ(pattern->extent_width, 2147483647u);
  EXPECT_EQ(pattern->extent_height, 2147483647u);

  // Runs of one state that meet are one run; only runs take memory.
  pattern = parse_rle("x = 0, y = 0, rule = Q3\n2147483647A$A2A3AB" + std::string(100000, '$') + "A!", 3, error);
  ASSERT_TRUE(pattern) << error;
  // The four runs are the full first row, `A2A3A` joined into 1 + 2 + 3 = 6 cells, the B behind
  // it, and the last A. That one stands in row 1 + 100000 = 100001, which makes the extent 100002
  // rows high.
  ASSERT_EQ(pattern->runs.size(), 4u);
  EXPECT_EQ(pattern->runs[0].length, 2147483647u);
  EXPECT_EQ(pattern->runs[1].length, 6u);
  EXPECT_EQ(pattern->extent_height, 100002u);
}

// `message` is only the start of the expected error, so a case can stop before wording it does not
// care about.
struct BadCase {
  std::string text;
  unsigned rules;
  const char* message;
};

// Lines and columns count from 1. A bad run count is reported at its first digit, but cells that
// go too far at the letter that places them: in `2147483646b2A!` the count 2 is in column 12 and
// the fault in column 13. A text that ends too early is reported one column past its end. The case
// with a zero byte gives its length, 28, because a string made from the bare literal would end at
// that byte.
const BadCase BAD[] = {
    {"", 3, "line 1, column 1: no header line x = W, y = H"},
    {"#C only a comment\n", 3, "line 2, column 1: no header line x = W, y = H"},
    {"#C\r\n#C", 3, "line 2, column 3: no header line x = W, y = H"},
    {"ABC!", 3, "line 1, column 1: no header line x = W, y = H before the cells"},
    {"#C\n\n  x = 1, y = 1\n", 3, "line 3, column 3: no header line x = W, y = H before the cells"},
    {"xy = 1\n", 3, "line 1, column 1: no header line"},
    {"\n\r\n \nx = 1, y = 1, rule = Q3\nA!", 3,
     "line 3, column 1: white space before the first '#' line or the header"},
    {"x 1, y = 1", 3, "line 1, column 3: expected '=' after x"},
    {"x = -3, y = 1", 3, "line 1, column 5: size x is negative"},
    {"x = , y = 1", 3, "line 1, column 5: size x is not a number"},
    {"x = 2147483648, y = 1", 3, "line 1, column 5: size x is beyond 2147483647"},
    {"x = 3, y = 99999999999999999999999", 3, "line 1, column 12: size y is beyond 2147483647"},
    {"x = 3, y = +3", 3, "line 1, column 12: size y is not a number"},
    {"x = 3 y = 3", 3, "line 1, column 7: expected ', y = H'"},
    {"x = 3, z = 3", 3, "line 1, column 8: expected 'y = H'"},
    {"x = 3, y = 3 rule = Q3", 3, "line 1, column 14: expected ', rule = NAME'"},
    {"x = 3, y = 3, rules = Q3", 3, "line 1, column 19: expected '=' after rule"},
    {"x = 3, y = 3, rule = ", 3, "line 1, column 22: rule name missing"},
    {"x = 3, y = 3, rule = :T3,3", 3, "line 1, column 22: rule name missing"},
    {"x = 3, y = 3, rule = Q3 ABC!", 3, "line 1, column 25: unexpected 'A' after the rule name"},
    {"x = 3, y = 3, rule = Q3:P10,8", 3, "line 1, column 25: grid :P10,8 is not a torus :TW,H"},
    {"x = 3, y = 3, rule = Q3:K10,8", 3, "line 1, column 25: grid :K10,8 is not a torus :TW,H"},
    {"x = 3, y = 3, rule = Q3:T0,8", 3, "line 1, column 26: torus width is zero"},
    {"x = 3, y = 3, rule = Q3:T10,0", 3, "line 1, column 29: torus height is zero"},
    {"x = 3, y = 3, rule = Q3:T-10,8", 3, "line 1, column 26: torus width is negative"},
    {"x = 3, y = 3, rule = Q3:T", 3, "line 1, column 26: torus width is not a number"},
    {"x = 3, y = 3, rule = Q3:T10*,8", 3, "line 1, column 28: unexpected '*' in the torus size"},
    {"x = 3, y = 3, rule = Q3:T10,8,9", 3, "line 1, column 30: unexpected ',' in the torus size"},
    {"x = 3, y = 3, rule = Q3:T3000000000,8", 3, "line 1, column 26: torus width is beyond 2000000000"},
    {"x = 3, y = 3, rule = Q3:T8,2000000001", 3,
     "line 1, column 28: torus height is beyond 2000000000, the largest Golly takes"},
    {"x = 11, y = 1, rule = Q3:T10,8", 3, "line 1, column 5: x = 11 is wider than the torus :T10,8"},
    {"x = 1, y = 9, rule = Q3:T10,8", 3, "line 1, column 12: y = 9 is taller than the torus :T10,8"},
    {"#r Q3:P5,5\nx = 1, y = 1\nA!", 3, "line 1, column 7: grid :P5,5 is not a torus :TW,H"},
    {"#r Q3:T5,5\nx = 6, y = 1\nA!", 3, "line 2, column 5: x = 6 is wider than the torus :T5,5"},
    {"x = 4, y = 1, rule = Q3\nABCD!", 3, "line 2, column 4: state D is beyond the 3 rules of the list"},
    {"x = 2, y = 1, rule = Life\nboB!", 1, "line 2, column 3: state B is beyond the 1 rule of the list"},
    {"x = 12, y = 1, rule = Q11\nABCDEFGHIJKL!", 11, "line 2, column 12: state L is beyond the 11 rules of the list"},
    {"x = 2, y = 1, rule = Q3\nA\n pA!", 3,
     "line 3, column 2: state prefix 'p' (states 25 and above) is beyond the 3 rules of the list"},
    {"x = 2, y = 1, rule = Q3\nyA!", 3, "line 2, column 1: state prefix 'y' (states 25 and above)"},
    {"x = 2, y = 1, rule = Q3\nAz!", 3, "line 2, column 2: 'z' is not RLE"},
    {"x = 2, y = 1, rule = Q3\nA,B!", 3, "line 2, column 2: ',' is not RLE"},
    {"x = 2, y = 1, rule = Q3\nAY!", 3, "line 2, column 2: 'Y' is not RLE"},
    {"x = 2, y = 1, rule = Q3\nA\x01!", 3, "line 2, column 2: byte 0x01 is not RLE"},
    {std::string("x = 2, y = 1, rule = Q3\nA\0B!", 28), 3, "line 2, column 2: byte 0x00 is not RLE"},
    {"x = 2, y = 1, rule = Q3\nA\xc3\xa9!", 3, "line 2, column 2: byte 0xc3 is not RLE"},
    {"x = 3, y = 1, rule = Q3\n3 A!", 3, "line 2, column 2: white space between the run count 3 and its letter"},
    {"x = 3, y = 1, rule = Q3\n3\tA!", 3, "line 2, column 2: white space between the run count 3"},
    {"x = 3, y = 1, rule = Q3\n$12 \nA!", 3, "line 2, column 4: white space between the run count 12"},
    {"x = 3, y = 1, rule = Q3\nA0A!", 3, "line 2, column 2: run count is zero"},
    {"x = 3, y = 1, rule = Q3\nA\n00$A!", 3, "line 3, column 1: run count is zero"},
    {"x = 3, y = 1, rule = Q3\n2147483648A!", 3, "line 2, column 1: run count is beyond 2147483647"},
    {"x = 3, y = 1, rule = Q3\nA99999999999999999999999b!", 3, "line 2, column 2: run count is beyond 2147483647"},
    {"x = 3, y = 2, rule = Q3:T3,2\n.3A!", 3, "line 2, column 3: cells beyond x = 3 of a torus pattern"},
    {"x = 3, y = 2, rule = Q3:T9,9\nA$A$A!", 3, "line 2, column 5: row beyond y = 2 of a torus pattern"},
    {"x = 3, y = 1, rule = Q3\n2147483646b2A!", 3, "line 2, column 13: cells beyond column 2147483647"},
    {"x = 3, y = 1, rule = Q3\n2147483647b2147483647bA!", 3, "line 2, column 23: cells beyond column 2147483647"},
    {"x = 3, y = 1, rule = Q3\n2147483647$A!", 3, "line 2, column 12: cells beyond row 2147483647"},
    {"x = 3, y = 1, rule = Q3\nA$\n#C a note\nA!", 3, "line 3, column 1: a '#' line after the header"},
    {"x = 3, y = 1, rule = Q3\nx = 3, y = 1, rule = Q3:T3,3\nA!", 3, "line 2, column 1: a second header line"},
    {"#C " + std::string(19998, 'o') + "\nx = 1, y = 1, rule = Q3\nA!", 3,
     "line 1, column 20001: line longer than 20000 characters before the cells"},
    {"\n\nx = 1, y = 1, rule = Q3:T1,1" + std::string(20000, ' ') + "\nA!", 3,
     "line 3, column 20001: line longer than 20000 characters before the cells"},
};

TEST(RleRead, BadTextsNameTheFaultAndWhere) {
  for (const BadCase& test : BAD) {
    std::string error;
    const std::optional<RlePattern> pattern = parse_rle(test.text, test.rules, error);
    EXPECT_FALSE(pattern) << test.text;
    // Text, message and wanted start are all printed, as the cases have no names of their own.
    EXPECT_TRUE(error.starts_with(test.message)) << test.text << "\n  gave: " << error << "\n  wanted: " << test.message;
    // The message must stay on one line whatever byte the text held at the fault.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// A descriptor is read only as far as the text is judged: a pipe whose
// writer stays open, as an endless input would, gives its fault at once.
TEST(RleRead, ADescriptorIsReadOnlyUpToTheFault) {
  // Each text is cut off at its fault or soon after it, without an ending `!`. The 30000 spaces
  // show that the limit of 20000 characters holds for the lines before the cells alone: the zero
  // count after them is still found, in column 30001 of its line.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"x = 1, y = 1\noZ", "line 2, column 2: 'Z' is not RLE"},
      {std::string(1, '\0'), "line 1, column 1: no header line x = W, y = H before the cells"},
      {"   \t x", "line 1, column 6: no header line x = W, y = H before the cells"},
      {"#C " + std::string(30000, 'c'), "line 1, column 20001: line longer than 20000"},
      {"x = 3, y = 1\n" + std::string(30000, ' ') + "0o", "line 2, column 30001: run count is zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Written whole before anything reads, which works because the longest text, some 30000 bytes,
    // fits in a Linux pipe's default 64 KiB; a larger one would block here, since the same thread
    // does the reading.
    ASSERT_EQ(write(ends[1], c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    std::string error;
    // Starts at a value that is not success, so that the 0 expected below must come from read_rle.
    int read_error = -1;
    EXPECT_FALSE(read_rle(ends[0], 1, error, read_error));
    EXPECT_EQ(read_error, 0);
    EXPECT_TRUE(error.starts_with(c.message)) << error;
    // The writer is closed only after read_rle has returned. Closed earlier, it would give the
    // reader an end of file, and a reader that waits for one would pass unnoticed.
    close(ends[0]);
    close(ends[1]);
  }
  // A text read in pieces reads as the same text whole; a read that fails
  // is a read error, not a fault of the text.
  std::string soup = "#C pieces\nx = 300, y = 400, rule = Q3\n";
  std::mt19937 random(7);
  for (int k = 0; k < 40000; ++k) {
    // One token of a count from 1 to 3 and one of five characters, of which `.` is dead and `$`
    // ends rows. The 40000 tokens of two characters make a text of more than 80000 bytes. Its rows
    // run far beyond y = 400, which a plane pattern may do.
    soup += std::to_string(1 + random() % 3) + ".ABC$"[random() % 5];
    if (k % 10 == 9) soup += k % 20 ? "\n" : "\r\n";
  }
  soup += "!";
  const std::string path = testing::TempDir() + "rle-pieces.rle";
  write_file(path, soup);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string error, whole_error;
  int read_error = -1;
  const std::optional<RlePattern> read = read_rle(fd, 3, error, read_error);
  close(fd);
  // Removed before the checks below, so that a failed ASSERT does not leave the file behind.
  std::remove(path.c_str());
  const std::optional<RlePattern> whole = parse_rle(soup, 3, whole_error);
  // Both must have parsed before they are compared: the whole text first, since a fault there is a
  // fault of the soup and says nothing about reading in pieces.
  ASSERT_TRUE(whole) << whole_error;
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read_error, 0);
  EXPECT_EQ(described(*read), described(*whole));
  // A folder opens for reading but its read() fails with EISDIR, which makes a read error that
  // needs no special device or rights.
  const int folder = open(testing::TempDir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  EXPECT_FALSE(read_rle(folder, 3, error, read_error));
  EXPECT_EQ(read_error, EISDIR);
  close(folder);
}

// The tiles counted before a pattern is painted on the plane are the tiles
// painting it makes, its live cells' and the neighbours their edges need.
TEST(RleRead, PatternTilesAreTheTilesPaintingMakes) {
  // The positions turn on tiles of 64 columns and 32 rows. A cell at 0,0 touches two sides and a
  // corner of its tile, so it needs four tiles in all, and one at 5,5 touches none. The run of 200
  // from column 10 ends in column 209, which is in the fourth tile, and as it lies along the top
  // it needs the four tiles above as well: eight.
  const struct {
    const char* text;
    uint32_t x, y;
  } cases[] = {
      {"x = 1, y = 1\no!", 0, 0},        // a corner cell: its tile and three neighbours
      {"x = 1, y = 1\no!", 5, 5},        // inside a tile: one
      {"x = 1, y = 1\no!", 63, 31},      // the opposite corner
      {"x = 1, y = 1\no!", 63, 7},       // the east side
      {"x = 1, y = 1\no!", 30, 31},      // the bottom row
      {"x = 200, y = 1\n200o!", 10, 0},  // a run over four tiles along their top
      {"x = 200, y = 3\n200o$$3o!", 10, 30},
      {"x = 300, y = 70\n300o$68$300o!", 64, 32},
      {"x = 3, y = 3\nbo$2bo$3o!", 62, 30},  // a glider over a corner
      {"x = 500, y = 200\n5o100b6o$30$o$o$o$50$498bo!", 1, 2},
      {"x = 0, y = 0\n!", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    std::string error;
    const std::optional<RlePattern> pattern = parse_rle(c.text, 1, error);
    ASSERT_TRUE(pattern) << error;
    Tiles field;
    // An empty plane with no size of its own, so that painting has to make the tiles it needs.
    ASSERT_TRUE(allocate_field(field, 1, 0, 0, false));
    ASSERT_TRUE(paint_pattern(field, *pattern, c.x, c.y));
    // The count is taken only after painting and settling have both succeeded.
    ASSERT_TRUE(settle_tiles(field, false));
    uint64_t in_use = 0;
    // Adds up the flags instead of taking the size of the list, so an entry that is not in use
    // does not count.
    for (const Tile& tile : field.tiles) in_use += tile.in_use;
    EXPECT_EQ(pattern_tiles(*pattern, c.x, c.y), in_use);
  }
  // Counted from the runs alone: a run of 2^31 - 1 cells takes no time.
  std::string error;
  const std::optional<RlePattern> long_run = parse_rle("x = 1, y = 1\n2147483647o!", 1, error);
  ASSERT_TRUE(long_run) << error;
  // The run fills columns 0 to 2^31 - 2, which are 2^31 / 64 = 33554432 tiles. Its first cell is
  // on a west side and adds one tile; its last is in column 62 of its tile and adds none on the
  // east. Row 0 is a top row, so the same number is needed above: 2 * 33554433 = 67108866.
  EXPECT_EQ(pattern_tiles(*long_run, 0, 0), 2 * ((uint64_t{1} << 31) / 64 + 1));
}

// Golly's `#CXRLE` line gives the pattern's place and generation; its
// other words are left, and a value Golly would misread is refused.
TEST(RleRead, TheCxrleLineGivesPlaceAndGeneration) {
  // `placed` tells a Pos of 0,0 from no Pos at all, as x and y are 0 in both cases; without a Gen
  // the generation is 0. The Pos of eighteen nines is the longest accepted, since the bad cases
  // below refuse one of nineteen digits.
  const struct {
    const char* line;
    bool placed;
    int64_t x, y;
    uint64_t generation;
  } good[] = {
      {"#CXRLE Pos=-5,7 Gen=100", true, -5, 7, 100},
      {"#CXRLE Pos=12,-3", true, 12, -3, 0},
      {"#CXRLE Gen=18446744", false, 0, 0, 18446744},
      {"#CXRLE\tGen=3  Pos=0,0 ", true, 0, 0, 3},
      {"#CXRLE Other=1 Pos=-999999999999999999,999999999999999999", true, -999999999999999999, 999999999999999999, 0},
      {"#CXRLE", false, 0, 0, 0},
      {"#C Pos=4,4 Gen=9", false, 0, 0, 0},  // a comment, not Golly's line
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.line);
    std::string error;
    // A smallest pattern follows the line, because a text without a header would be refused for
    // that alone.
    const std::optional<RlePattern> pattern = parse_rle(std::string(c.line) + "\nx = 1, y = 1\no!", 1, error);
    ASSERT_TRUE(pattern) << error;
    EXPECT_EQ(pattern->placed, c.placed);
    EXPECT_EQ(pattern->x, c.x);
    EXPECT_EQ(pattern->y, c.y);
    EXPECT_EQ(pattern->generation, c.generation);
  }
  const struct {
    const char* line;
    const char* message;
  } bad[] = {
      {"#CXRLE Pos=5", "line 1, column 13: expected ',Y' after Pos=X"},
      {"#CXRLE Pos=a,1", "line 1, column 12: Pos x is not a number"},
      {"#CXRLE Pos=1,", "line 1, column 14: Pos y is not a number"},
      {"#CXRLE Pos=1,2x", "line 1, column 15: unexpected 'x' in the #CXRLE line"},
      {"#CXRLE Gen=-1", "line 1, column 12: Gen is not a number"},
      {"#CXRLE Gen=1e3", "line 1, column 13: unexpected 'e' in the #CXRLE line"},
      {"#CXRLE Pos=1000000000000000000,0", "line 1, column 12: Pos x is beyond 18 digits"},
  };
  for (const auto& c : bad) {
    std::string error;
    EXPECT_FALSE(parse_rle(std::string(c.line) + "\nx = 1, y = 1\no!", 1, error)) << c.line;
    // The whole message is compared here, not just its start as in BAD. `#CXRLE Pos=5` is 12
    // characters long, so its missing `,Y` is reported in column 13.
    EXPECT_EQ(error, c.message);
  }
}

// A field from rows of `.` and `A` to `K`.
Tiles field_of(unsigned rules, uint32_t width, uint32_t height, bool torus, const std::vector<std::string>& rows,
               uint32_t left = 0, uint32_t top = 0) {
  Tiles field;
  // Aborts because GoogleTest's ASSERT macros return without a value and so cannot stand in a
  // function that gives one back.
  if (!allocate_field(field, rules, width, height, torus)) std::abort();
  // `left` and `top` are added to each cell's place, so a short row can stand far inside a wide
  // field: the first letter of the first row with 70 and 2 is the cell 70,2. Rows and cells that
  // are not given stay dead.
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] != '.')
        set_cell(field, left + static_cast<uint32_t>(x), top + static_cast<uint32_t>(y),
                 static_cast<unsigned>(rows[y][x] - 'A' + 1));
  return field;
}

// What write_rle gives, through a real file descriptor.
std::string written(const Tiles& field, std::string_view rule_name,
                    const std::optional<RlePlace>& place = std::nullopt, std::string_view comments = {}) {
  // The temporary file has no name to clean up and vanishes when it is closed.
  FILE* file = std::tmpfile();
  if (!file) std::abort();
  Output out = open_output(fileno(file));
  EXPECT_TRUE(write_rle(out, field, rule_name, place, comments));
  // Flushed before the file is read, so that the text below is complete.
  EXPECT_TRUE(output_flush(out));
  std::string text;
  // The stream and its descriptor share one file position, which the writing has left at the end;
  // without the rewind nothing would be read.
  std::rewind(file);
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// The field is held by the case itself, and `expected` is the complete text of the file, header
// and line breaks included.
struct WriteCase {
  const char* what;
  Tiles field;
  const char* rule;
  std::string expected;
};

TEST(RleWrite, AsGollyWrites) {
  std::string ab, two_state_row, ob;
  // Neighbouring letters always differ in these rows, so no runs form and each cell is a token of
  // one character. That makes the number of cells the length of the line.
  for (int k = 0; k < 35; ++k) ab += "AB";
  // 72 cells of which the last is dead. The box on the plane ends at the last live cell, so the
  // header says 71, and the text is 70 characters of `ob` with the final `o` on the next line.
  for (int k = 0; k < 36; ++k) two_state_row += "A.";
  for (int k = 0; k < 35; ++k) ob += "ob";
  // 67 one-letter tokens, then one of three that must start a new line.
  std::string ab67 = ab.substr(0, 67) + std::string(10, 'C');
  // The limit is 69 characters for several states and 70 for two. After 67 letters `10C` would
  // make 70, so it moves down whole; after 69 letters even the single `!` does. On the plane the
  // field's own size and the place of its box leave no trace in the text, while a torus gives its
  // size twice, in the header and behind `:T`.
  const WriteCase cases[] = {
      {"one rule: b and o, blank rows folded", field_of(1, 8, 6, false, {"A.AA", "", "", ".A"}), "Life",
       "x = 4, y = 4, rule = Life\nob2o3$bo!\n"},
      {"the live cells' box on the plane", field_of(3, 100, 10, false, {"A.C", "", ".B"}, 70, 2), "Q3",
       "x = 3, y = 3, rule = Q3\nA.C2$.B!\n"},
      {"the whole torus, blank rows at the top folded, at the end left out",
       field_of(3, 6, 5, true, {"", "..B", "", "AA"}), "Q3", "x = 6, y = 5, rule = Q3:T6,5\n$2.B2$2A!\n"},
      {"nothing alive on the plane", field_of(3, 5, 5, false, {}), "Q3", "x = 0, y = 0, rule = Q3\n!\n"},
      {"nothing alive on a torus", field_of(3, 4, 3, true, {}), "Q3", "x = 4, y = 3, rule = Q3:T4,3\n!\n"},
      {"runs across words and to the last cell", field_of(2, 200, 2, true, {".." + std::string(198, 'B'), "A"}),
       "Q2", "x = 200, y = 2, rule = Q2:T200,2\n2.198B$A!\n"},
      {"multi-state lines stop at 69", field_of(3, 80, 1, false, {ab}), "Q3",
       "x = 70, y = 1, rule = Q3\n" + ab.substr(0, 69) + "\nB!\n"},
      {"two-state lines stop at 70", field_of(1, 80, 1, false, {two_state_row}), "Life",
       "x = 71, y = 1, rule = Life\n" + ob + "\no!\n"},
      {"a token is never split", field_of(3, 80, 1, false, {ab67}), "Q3",
       "x = 77, y = 1, rule = Q3\n" + ab.substr(0, 67) + "\n10C!\n"},
      {"! wraps like any token", field_of(3, 80, 1, false, {ab.substr(0, 69)}), "Q3",
       "x = 69, y = 1, rule = Q3\n" + ab.substr(0, 69) + "\n!\n"},
  };
  for (const WriteCase& test : cases) EXPECT_EQ(written(test.field, test.rule), test.expected) << test.what;
}

TEST(RleWrite, CommentsSayWhereTheFieldCameFrom) {
  // `life,` and the 994 letters are 999 bytes, so the é takes up bytes 1000 and 1001 of the list.
  const std::string long_list = "life," + std::string(994, 'x') + "\xc3\xa9yz";
  // The source gives the action, the list, whether the field was a soup, the soup's width and
  // height, its density and its seed. With the flag false the last four do not appear: the 9x9,
  // 0.5 and 7 of the second case are there to show that.
  const struct {
    const char* what;
    RleSource source;
    uint64_t generation;
    std::string expected;
  } cases[] = {
      {"a soup", {2, "life,B36/S23", true, 256, 128, 0.5, 7}, 300,
       "#C cellquilt-run 2 life,B36/S23\n#C soup 256x128, density 0.5, seed 7, generation 300\n"},
      {"a pattern", {0, "life", false, 9, 9, 0.5, 7}, 12, "#C cellquilt-run 0 life\n#C pattern, generation 12\n"},
      // The fewest decimals that read back, never an exponent.
      {"densities", {1, "life", true, 1, 1, 0.1, 0}, 0,
       "#C cellquilt-run 1 life\n#C soup 1x1, density 0.1, seed 0, generation 0\n"},
      {"a density of 1", {1, "life", true, 1, 1, 1.0, 0}, 0,
       "#C cellquilt-run 1 life\n#C soup 1x1, density 1, seed 0, generation 0\n"},
      {"a tiny density", {1, "life", true, 1, 1, 1e-20, 0}, 0,
       "#C cellquilt-run 1 life\n#C soup 1x1, density 0.00000000000000000001, seed 0, generation 0\n"},
      {"the largest seed and generation", {3, "life", true, 1, 1, 0, UINT64_MAX}, UINT64_MAX,
       "#C cellquilt-run 3 life\n#C soup 1x1, density 0, seed 18446744073709551615, generation "
       "18446744073709551615\n"},
      // A line break would end the comment and leave the rest to be read
      // as cells.
      {"line breaks", {0, "life,\nB3/S23\r,\r\nseeds", false, 0, 0, 0, 0}, 1,
       "#C cellquilt-run 0 life, B3/S23 ,  seeds\n#C pattern, generation 1\n"},
      // Byte 1000 is inside the two bytes of an é, which moves to the next line.
      {"a long list", {0, long_list, false, 0, 0, 0, 0}, 1,
       "#C cellquilt-run 0 life," + std::string(994, 'x') + "\n#C \xc3\xa9yz\n#C pattern, generation 1\n"},
  };
  // Each line break character becomes one space, so `\r\n` leaves two in the expected text, and
  // the comment keeps to its line.
  for (const auto& c : cases) EXPECT_EQ(rle_comments(c.source, c.generation), c.expected) << c.what;

  // After Golly's #CXRLE line, before the header, as Golly writes them; read
  // back, the place and generation are kept.
  const std::string comments = rle_comments({2, "life,seeds", true, 4, 4, 0.5, 1}, 9);
  // The place is that of the field's cell 0,0, and the line gives that of the written box. The
  // first live cell is at 3,2, so Pos is -5 + 3 = -2 and 6 + 2 = 8.
  const std::string text = written(field_of(2, 100, 10, false, {"A.B"}, 3, 2), "Q2", RlePlace{-5, 6, 9}, comments);
  EXPECT_EQ(text, "#CXRLE Pos=-2,8 Gen=9\n" + comments + "x = 3, y = 1, rule = Q2\nA.B!\n");
  std::string error;
  // The `#C` lines between the `#CXRLE` line and the header must not get in the way of reading
  // either.
  const std::optional<RlePattern> back = parse_rle(text, 2, error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(back->placed);
  EXPECT_EQ(back->x, -2);
  EXPECT_EQ(back->generation, 9u);
  // On a torus there is no #CXRLE line: the comments come first.
  EXPECT_EQ(written(field_of(2, 3, 1, true, {"A"}), "Q2", RlePlace{}, comments),
            comments + "x = 3, y = 1, rule = Q2:T3,1\nA!\n");
}

TEST(RlePaint, SetsRunsWordWiseAndReplacesOtherStates) {
  // Every cell starts in state 3, so the painted states 1 and 2 have to take the place of a live
  // cell wherever they fall.
  Tiles field = field_of(3, 300, 2, true, {std::string(300, 'C'), std::string(300, 'C')});
  std::string error;
  // Painted 5 columns to the right, the top row's 200 A cover columns 6 to 205 and its B stands in
  // 208; below, A stands in 5 and B in 7. The run of A starts and ends inside a word and covers
  // whole words between.
  const std::optional<RlePattern> pattern = parse_rle("x = 290, y = 2, rule = Q3\n.200A2.B$A.B!", 3, error);
  ASSERT_TRUE(pattern) << error;
  paint_pattern(field, *pattern, 5, 0);
  for (uint32_t x = 0; x < 300; ++x) {
    // The pattern's dead cells change nothing: columns 5, 206 and 207 of the top row and 6 of the
    // bottom row keep their C.
    const unsigned top = x >= 6 && x < 206 ? 1 : x == 208 ? 2 : 3;
    const unsigned bottom = x == 5 ? 1 : x == 7 ? 2 : 3;
    EXPECT_EQ(cell_state(field, x, 0), top) << x;
    EXPECT_EQ(cell_state(field, x, 1), bottom) << x;
  }
  // No cell is left in two planes.
  const StateCounts census = count_states(field);
  // That is 201 cells of state 1, 2 of state 2 and 397 of state 3, together the 300 x 2 cells of
  // the field. Reading the cells one at a time, as above, need not show a cell that is set in two
  // states.
  EXPECT_EQ(census.counts[1] + census.counts[2] + census.counts[3], 600u);
}

// Fields of runs of random lengths and states, with blank rows and, on the
// plane, blank margins.
Tiles random_field(std::mt19937& random, unsigned rules, bool torus) {
  const uint32_t width = 1 + random() % 300, height = 1 + random() % 60;
  Tiles field;
  if (!allocate_field(field, rules, width, height, torus)) std::abort();
  // One density for the whole field, from 0 to 0.99, so that nearly empty fields and nearly full
  // ones both turn up.
  const double density = (random() % 100) / 100.0;
  // Mostly short runs, with 63, 64, 65 and 130 among them to end just before, on and after the
  // border of a 64-cell word or to span more than one.
  const uint32_t lengths[] = {1, 1, 1, 2, 3, 5, 63, 64, 65, 130};
  const uint32_t margin = torus ? 0 : random() % 3;
  // The margin is added on the left side instead of taken from the height, because these are
  // unsigned: a height of 1 less a margin of 2 would wrap to a huge number, whereas 2 + 2 < 1 just
  // ends the loop.
  for (uint32_t y = margin; y + margin < height; ++y) {
    if (random() % 5 == 0) continue;
    for (uint32_t x = margin; x + margin < width;) {
      // Cut off at the right margin. The loop's condition keeps width - margin - x at 1 or more,
      // so it cannot wrap and each step moves on.
      const uint32_t length = std::min(lengths[random() % 10], width - margin - x);
      // State 0 makes a dead run, so gaps have the same choice of lengths as live runs.
      const unsigned state = std::uniform_real_distribution<>(0, 1)(random) < density ? 1 + random() % rules : 0;
      for (uint32_t k = 0; k < length; ++k) set_cell(field, x + k, y, state);
      x += length;
    }
  }
  return field;
}

bool same_cells(const Tiles& a, const Tiles& b) {
  if (a.torus != b.torus || a.width != b.width || a.height != b.height || a.rule_count != b.rule_count) return false;
  const LiveBox box = written_box(a), other = written_box(b);
  // Two empty fields of the same shape are equal, an empty one and a live one are not. The corners
  // of an empty box are not looked at.
  if (box.empty || other.empty) return box.empty == other.empty;
  // The boxes must lie at the same place, so a pattern that came back whole but shifted is a
  // difference. Once they agree, a walk over one of them covers both fields.
  if (box.x0 != other.x0 || box.y0 != other.y0 || box.x1 != other.x1 || box.y1 != other.y1) return false;
  // The box's far corner belongs to it, hence `<=`.
  for (int64_t y = box.y0; y <= box.y1; ++y)
    for (int64_t x = box.x0; x <= box.x1; ++x)
      if (cell_state(a, x, y) != cell_state(b, x, y)) return false;
  return true;
}

// The text read back into an empty field like `original`, at the cell
// where the original's written part starts.
Tiles read_back(const std::string& text, const Tiles& original, std::string& error) {
  Tiles field;
  if (!allocate_field(field, original.rule_count, original.width, original.height, original.torus)) std::abort();
  const std::optional<RlePattern> pattern = parse_rle(text, original.rule_count, error);
  // A text that does not parse gives an empty field and leaves its fault in `error`. An empty
  // original would equal that field, so callers have to check `error` as well.
  if (!pattern) return field;
  // The text of a plane pattern need not say where it stood, so the place is taken from the
  // original.
  const LiveBox box = live_box(original);
  if (original.torus && !box.empty) {
    // A torus comes back whole from write_rle; bgolly writes its live box.
    const bool whole = pattern->width == original.width && pattern->height == original.height;
    // A text of the torus's full size starts at 0,0, blank rows included; a smaller one is the
    // live box and starts at its corner. For cells in columns 2 to 4 of a torus 6 wide that is
    // column 0 for the first and column 2 for the second. Where the live box fills the torus its
    // corner is 0,0 and both agree.
    EXPECT_TRUE(paint_pattern(field, *pattern, whole ? 0 : static_cast<uint32_t>(box.x0),
                              whole ? 0 : static_cast<uint32_t>(box.y0)));
  } else if (!box.empty) {
    EXPECT_TRUE(paint_pattern(field, *pattern, static_cast<uint32_t>(box.x0), static_cast<uint32_t>(box.y0)));
  }
  return field;
}

void expect_lines_golly_shaped(const std::string& text, unsigned rules) {
  std::istringstream lines(text);
  std::string line;
  // The header is read and dropped, as the limit holds for the lines of cells.
  std::getline(lines, line);
  const size_t limit = rules == 1 ? 70 : 69;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), limit) << line;
    // A line that ends in a digit has its count cut off from the letter on the next line.
    EXPECT_FALSE(!line.empty() && line.back() >= '0' && line.back() <= '9') << "token split: " << line;
  }
  EXPECT_TRUE(text.ends_with("!\n"));
}

// Twenty torus fields and twenty plane fields for each number of rules: one for the two-state
// letters `b` and `o`, three, and eleven for every letter up to K. The fixed seed lets a failure
// be repeated.
TEST(RleRoundTrip, RandomFieldsComeBackCellForCell) {
  std::mt19937 random(2024);
  for (unsigned rules : {1u, 3u, 11u}) {
    for (int k = 0; k < 40; ++k) {
      const Tiles field = random_field(random, rules, k % 2 == 0);
      const std::string text = written(field, "Q");
      expect_lines_golly_shaped(text, rules);
      std::string error;
      const Tiles back = read_back(text, field, error);
      // Checked beside the cells, since a refused text comes back as an empty field and would pass
      // where the original was empty too.
      EXPECT_EQ(error, "");
      EXPECT_TRUE(same_cells(field, back)) << rules << " rules, torus " << field.torus << ":\n" << text;
    }
  }
}

// bgolly reads every file written, and writes the same cells again; on the
// plane, the same bytes.
TEST(RleRoundTrip, BgollyReadsWhatIsWritten) {
  const std::string bgolly = find_program("bgolly");
  if (bgolly.empty()) GTEST_SKIP() << "bgolly not on PATH";
  char name[] = "/tmp/cellquilt-rle-XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  const std::string dir = name;
  // Lists of one, three and eleven rules, the same numbers as in the round trip without bgolly.
  const std::string lists[] = {"life", "life,seeds,23/36",
                               "life,seeds,23/36,B12S5,life,seeds,B3S23,B36S23,B2S,B3S12,B34S34"};
  std::mt19937 random(77);
  for (const std::string& list : lists) {
    const unsigned rules = static_cast<unsigned>(std::count(list.begin(), list.end(), ',') + 1);
    // The name stands in the header of each pattern and names the rule file, which is how
    // RuleLoader finds it in the folder given with `-s`. The number of rules keeps the three files
    // apart.
    const std::string rule = "RleQ" + std::to_string(rules);
    const ProgramResult made = run_program(CELLQUILT_GOLLY_BINARY, {"0", list, rule});
    ASSERT_EQ(made.status, 0) << made.err;
    write_file(dir + "/" + rule + ".rule", made.out);
    for (int k = 0; k < 12; ++k) {
      const Tiles field = random_field(random, rules, k % 2 == 0);
      const std::string text = written(field, rule);
      write_file(dir + "/in.rle", text);
      // The last round's output goes first, so that a bgolly that writes nothing cannot pass with
      // an old file.
      unlink((dir + "/out.rle").c_str());
      // `-m 0` runs no generation: bgolly only reads the pattern and writes it out again.
      const ProgramResult run = run_program(
          bgolly, {"-q", "-q", "-a", "RuleLoader", "-s", dir + "/", "-m", "0", "-o", dir + "/out.rle", dir + "/in.rle"});
      ASSERT_EQ(run.status, 0) << run.out << run.err << text;
      const std::string again = read_file(dir + "/out.rle");
      // A torus is compared by its cells alone, because bgolly writes just the live box where
      // write_rle writes the whole torus.
      if (!field.torus) {
        EXPECT_EQ(again, text) << list;
      }
      std::string error;
      const Tiles back = read_back(again, field, error);
      EXPECT_EQ(error, "") << again;
      EXPECT_TRUE(same_cells(field, back)) << list << ", torus " << field.torus << ":\n" << text << "\nbgolly:\n"
                                           << again;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
