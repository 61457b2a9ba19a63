// Long runs on the plane against Golly's bgolly: Life's long-lived patterns
// cell for cell, quilt soups that settle, spread or explode, gliders of two
// rules flying across the plane and across a torus's seams in every diagonal
// direction, tori narrower than a word of cells, and plane patterns whose
// header or position lies far beyond their few cells.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "model.h"
#include "program.h"

namespace {

struct Cell {
  int64_t x, y;
  int state;
  bool operator==(const Cell&) const = default;
  bool operator<(const Cell& other) const { return std::tie(y, x) < std::tie(other.y, other.x); }
};

// The live cells of a pattern, row by row, and the size its header gives.
struct Pattern {
  int64_t width = -1, height = -1;
  std::vector<Cell> cells;
};

// A plain reading of RLE that keeps only the live cells, so that a few cells
// in a box of millions cost only themselves.
bool read_pattern(const std::string& text, Pattern& pattern) {
  pattern = Pattern{};
  std::istringstream lines(text);
  std::string line, body;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (pattern.width < 0) {
      long long width, height;
      if (std::sscanf(line.c_str(), "x = %lld, y = %lld", &width, &height) != 2) return false;
      pattern.width = width;
      pattern.height = height;
      continue;
    }
    body += line;
    if (line.find('!') != std::string::npos) break;
  }
  int64_t x = 0, y = 0, run = 0;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      run = run * 10 + (c - '0');
      continue;
    }
    const int64_t n = run ? run : 1;
    run = 0;
    if (c == '!') return true;
    if (c == '\r') continue;
    if (c == '$') {
      y += n;
      x = 0;
      continue;
    }
    int state;
    if (c == '.' || c == 'b') state = 0;
    else if (c == 'o') state = 1;
    else if (c >= 'A' && c <= 'K') state = c - 'A' + 1;
    else return false;
    if (state)
      for (int64_t k = 0; k < n; ++k) pattern.cells.push_back({x + k, y, state});
    x += n;
  }
  return false;
}

// The live cells moved so that their box starts at 0,0, and the box's size:
// where a program puts the box of a plane pattern is its own affair.
Pattern live_box(Pattern pattern) {
  if (pattern.cells.empty()) return Pattern{0, 0, {}};
  int64_t left = pattern.cells[0].x, right = left, top = pattern.cells[0].y, bottom = top;
  for (const Cell& cell : pattern.cells) {
    left = std::min(left, cell.x), right = std::max(right, cell.x);
    top = std::min(top, cell.y), bottom = std::max(bottom, cell.y);
  }
  for (Cell& cell : pattern.cells) cell.x -= left, cell.y -= top;
  std::sort(pattern.cells.begin(), pattern.cells.end());
  return Pattern{right - left + 1, bottom - top + 1, std::move(pattern.cells)};
}

// Empty where the two agree; otherwise their sizes and populations and the
// first cell where they part, since a whole field in a message helps nobody.
std::string difference(const Pattern& ours, const Pattern& expected) {
  if (ours.width == expected.width && ours.height == expected.height && ours.cells == expected.cells) return "";
  std::ostringstream text;
  text << "cellquilt-run: " << ours.cells.size() << " cells in " << ours.width << "x" << ours.height
       << ", expected: " << expected.cells.size() << " cells in " << expected.width << "x" << expected.height;
  size_t k = 0;
  while (k < ours.cells.size() && k < expected.cells.size() && ours.cells[k] == expected.cells[k]) ++k;
  const auto shown = [](const std::vector<Cell>& cells, size_t at) {
    if (at >= cells.size()) return std::string("no more cells");
    return "state " + std::to_string(cells[at].state) + " at " + std::to_string(cells[at].x) + "," +
           std::to_string(cells[at].y);
  };
  text << "; cell " << k << " in reading order: " << shown(ours.cells, k) << ", expected " << shown(expected.cells, k);
  return text.str();
}

// A small field, written out as RLE for both programs to read.
struct Grid {
  int width = 0, height = 0;
  std::vector<int> cells;
  int& at(int x, int y) { return cells[static_cast<size_t>(y) * width + x]; }
  int at(int x, int y) const { return cells[static_cast<size_t>(y) * width + x]; }
};

Grid empty_grid(int width, int height) {
  return Grid{width, height, std::vector<int>(static_cast<size_t>(width) * height, 0)};
}

// `rule` is the header's whole rule, with any torus suffix.
std::string to_rle(const Grid& grid, const std::string& rule) {
  std::string body;
  for (int y = 0; y < grid.height; ++y) {
    for (int x = 0; x < grid.width;) {
      int run = 1;
      while (x + run < grid.width && grid.at(x + run, y) == grid.at(x, y)) ++run;
      if (run > 1) body += std::to_string(run);
      body += grid.at(x, y) ? static_cast<char>('A' + grid.at(x, y) - 1) : '.';
      x += run;
    }
    body += y + 1 < grid.height ? '$' : '!';
  }
  std::string wrapped;
  for (size_t at = 0; at < body.size(); at += 70) wrapped += body.substr(at, 70) + "\n";
  return "x = " + std::to_string(grid.width) + ", y = " + std::to_string(grid.height) + ", rule = " + rule + "\n" +
         wrapped;
}

Pattern cells_of(const Grid& grid) {
  Pattern pattern{grid.width, grid.height, {}};
  for (int y = 0; y < grid.height; ++y)
    for (int x = 0; x < grid.width; ++x)
      if (grid.at(x, y)) pattern.cells.push_back({x, y, grid.at(x, y)});
  return pattern;
}

Grid grid_of(const Pattern& pattern) {
  Grid grid = empty_grid(static_cast<int>(pattern.width), static_cast<int>(pattern.height));
  for (const Cell& cell : pattern.cells) grid.at(static_cast<int>(cell.x), static_cast<int>(cell.y)) = cell.state;
  return grid;
}

// bgolly, and a folder of the test's own for rule files and patterns.
struct Golly {
  std::string bgolly = find_program("bgolly");
  std::string dir;
  Golly() {
    char name[] = "/tmp/cellquilt-plane-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir = name;
  }
  ~Golly() { std::filesystem::remove_all(dir); }
  Golly(const Golly&) = delete;
  Golly& operator=(const Golly&) = delete;
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // cellquilt-golly's rule file for the action and list, as Quilt.rule.
  void write_rule(int action, const std::string& list) const {
    const ProgramResult rule = run_program(CELLQUILT_GOLLY_BINARY, {std::to_string(action), list, "Quilt"});
    EXPECT_EQ(rule.status, 0) << rule.err;
    write_file(path("Quilt.rule"), rule.out);
  }

  // bgolly's pattern after `generations` of the file `start`; `algorithm`
  // is QuickLife for Life's own rule, RuleLoader for Quilt.rule.
  Pattern run(const std::string& algorithm, const std::string& start, uint64_t generations) const {
    const std::string out = path("golly.rle");
    unlink(out.c_str());
    const ProgramResult run = run_program(bgolly, {"-q", "-q", "-a", algorithm, "-s", dir + "/", "-m",
                                                   std::to_string(generations), "-o", out, start});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    Pattern pattern;
    EXPECT_TRUE(read_pattern(read_file(out), pattern)) << "no pattern from bgolly";
    return pattern;
  }
};

// cellquilt-run's final pattern; on the plane its header gives the box of
// the live cells.
Pattern run_quilt(const std::vector<std::string>& args, bool plane) {
  const ProgramResult run = run_program(CELLQUILT_RUN_BINARY, args);
  EXPECT_EQ(run.status, 0) << shown_arguments(args) << "\n" << run.err;
  Pattern pattern;
  EXPECT_TRUE(read_pattern(run.out, pattern)) << run.out.substr(0, 200);
  if (plane) {
    const Pattern box = live_box(pattern);
    EXPECT_EQ(pattern.width, box.width);
    EXPECT_EQ(pattern.height, box.height);
  }
  return pattern;
}

// Every test here stands among the simulator tests and, as they do, skips
// itself where bgolly is missing.
constexpr const char* NO_BGOLLY = "bgolly not found: install Debian's golly package";

const std::string THREE = "life,B36/S23,B3678/S34678";
// Seeds and B12S5 among them: the soup explodes and fills a square that
// grows by a cell a generation on every side.
const std::string ELEVEN_EXPLODING = "life,seeds,23/36,B12S5,life,seeds,B3S23,B36S23,B2S,B3S12,B34S34";
// None gives birth with fewer than three neighbours: each patch of its own
// rule settles into still lifes, oscillators and gliders that fly off.
const std::string ELEVEN_SETTLING =
    "life,B36/S23,B3678/S34678,B368/S245,life,B37/S23,B38/S23,B36/S125,B3/S12,B3/S238,B35678/S5678";

// Life's long-lived patterns in Golly's own QuickLife, cell for cell, with
// the populations they are known for.
struct LifeCase {
  const char* name;
  const char* rle;
  uint64_t generations;
  size_t population;
};

const char* const R_PENTOMINO = "x = 3, y = 3, rule = B3/S23\nb2o$2o$bo!\n";
const char* const ACORN = "x = 7, y = 3, rule = B3/S23\nbo$3bo$2o2b3o!\n";
const char* const GOSPER_GUN =
    "x = 36, y = 9, rule = B3/S23\n24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4bobo$"
    "10bo5bo7bo$11bo3bo$12b2o!\n";

const LifeCase LIFE_CASES[] = {
    // Settled at 1,103 with six gliders on their way, which by 20,000 are
    // some 10,000 cells apart.
    {"RPentomino1103", R_PENTOMINO, 1103, 116},
    {"RPentomino20000", R_PENTOMINO, 20000, 116},
    {"Acorn5206", ACORN, 5206, 633},
    // A glider every 30 generations, a stream some 2,500 cells long.
    {"GosperGun10000", GOSPER_GUN, 10000, 1713},
};

void PrintTo(const LifeCase& c, std::ostream* os) { *os << c.name; }

class PlaneSimulatorLife : public testing::TestWithParam<LifeCase> {};

TEST_P(PlaneSimulatorLife, MatchesQuickLifeCellForCell) {
  const LifeCase& c = GetParam();
  const Golly golly;
  if (golly.bgolly.empty()) GTEST_SKIP() << NO_BGOLLY;
  const std::string start = golly.path("start.rle");
  write_file(start, c.rle);
  const Pattern theirs = live_box(golly.run("QuickLife", start, c.generations));
  ASSERT_EQ(theirs.cells.size(), c.population) << "the pattern as written here is not " << c.name;
  const Pattern ours = live_box(
      run_quilt({"--pattern", start, "--plane", "--generations", std::to_string(c.generations), "0", "life"}, true));
  EXPECT_EQ(difference(ours, theirs), "");
}

INSTANTIATE_TEST_SUITE_P(LongLived, PlaneSimulatorLife, testing::ValuesIn(LIFE_CASES),
                         [](const testing::TestParamInfo<LifeCase>& info) { return std::string(info.param.name); });

// Quilts on the plane under every action, against bgolly under
// cellquilt-golly's rule file.
struct QuiltCase {
  const char* name;
  std::string list;
  std::string soup;  // cellquilt-run's soup WxH, or empty for patches of one rule each
  uint64_t generations;
  // What makes the run worth its length: the rules that still live at its
  // end, and the side of the box it has spread over, at the least.
  long rules_alive;
  int64_t side;
};

void PrintTo(const QuiltCase& c, std::ostream* os) { *os << c.name; }

// Each rule of the list in its own 32x32 patch of dense soup, the patches
// side by side four to a row, so that every rule lives long enough to meet
// its neighbours.
Grid patches(int rule_count, unsigned seed) {
  const int side = 32, columns = 4;
  Grid grid = empty_grid(columns * side, (rule_count + columns - 1) / columns * side);
  std::mt19937 random(seed);
  for (int rule = 1; rule <= rule_count; ++rule)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        if (random() % 100 < 45) grid.at((rule - 1) % columns * side + x, (rule - 1) / columns * side + y) = rule;
  return grid;
}

class PlaneSimulatorQuilt : public testing::TestWithParam<QuiltCase> {};

TEST_P(PlaneSimulatorQuilt, MatchesGollyUnderEveryAction) {
  const QuiltCase& c = GetParam();
  const Golly golly;
  if (golly.bgolly.empty()) GTEST_SKIP() << NO_BGOLLY;
  const int rule_count = static_cast<int>(std::count(c.list.begin(), c.list.end(), ',')) + 1;
  const std::string start = golly.path("start.rle");
  for (int action = 0; action <= 3; ++action) {
    SCOPED_TRACE("action " + std::to_string(action));
    const std::string a = std::to_string(action);
    golly.write_rule(action, c.list);
    if (c.soup.empty()) {
      write_file(start, to_rle(patches(rule_count, 5 + action), "Quilt"));
    } else {
      const ProgramResult soup = run_program(CELLQUILT_RUN_BINARY, {"--soup", c.soup, "--seed", std::to_string(11 + action),
                                                                    "--generations", "0", "--plane", a, c.list});
      ASSERT_EQ(soup.status, 0) << soup.err;
      ASSERT_EQ(soup.out.find(":T"), std::string::npos) << soup.out.substr(0, 80);
      write_file(start, soup.out);
    }
    const Pattern theirs = live_box(golly.run("RuleLoader", start, c.generations));
    std::vector<bool> alive(rule_count + 1, false);
    for (const Cell& cell : theirs.cells) alive.at(cell.state) = true;
    EXPECT_GE(std::count(alive.begin(), alive.end(), true), c.rules_alive);
    EXPECT_GE(std::min(theirs.width, theirs.height), c.side);
    const Pattern ours =
        live_box(run_quilt({"--pattern", start, "--generations", std::to_string(c.generations), a, c.list}, true));
    EXPECT_EQ(difference(ours, theirs), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Soups, PlaneSimulatorQuilt,
                         testing::Values(QuiltCase{"ThreeRules", THREE, "64x64", 2000, 2, 500},
                                         QuiltCase{"ElevenRulesExploding", ELEVEN_EXPLODING, "16x16", 300, 1, 600},
                                         QuiltCase{"ElevenRulesSettling", ELEVEN_SETTLING, "", 2000, 9, 450}),
                         [](const testing::TestParamInfo<QuiltCase>& info) { return std::string(info.param.name); });

// A glider that flies one cell towards dx, dy (each 1 or -1) every four
// generations, its centre at x, y: the one flying down and to the right,
// mirrored.
void put_glider(std::vector<Cell>& cells, int64_t x, int64_t y, int dx, int dy, int state) {
  const char* rows[3] = {".o.", "..o", "ooo"};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      if (rows[row][column] == 'o') cells.push_back({x + (column - 1) * dx, y + (row - 1) * dy, state});
}

constexpr int DIAGONALS[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

// Gliders of life (A) and of B36/S23 (B), whose glider is life's, flying in
// all four diagonal directions: after 4k generations each has only moved k
// cells along its diagonal, over as many tile and word boundaries as that
// crosses; and bgolly agrees.
TEST(PlaneSimulator, GlidersOfTwoRulesFlyApartOverThePlane) {
  const Golly golly;
  if (golly.bgolly.empty()) GTEST_SKIP() << NO_BGOLLY;
  // B's gliders start next to the centre, A's ahead of them on the same
  // diagonals; nothing ever meets.
  const int64_t centre = 20;
  const uint64_t generations = 400;
  const int64_t flown = generations / 4;
  std::vector<Cell> start, expected;
  for (const auto& [dx, dy] : DIAGONALS)
    for (const auto& [state, from] : {std::pair{1, 12}, std::pair{2, 4}}) {
      put_glider(start, centre + from * dx, centre + from * dy, dx, dy, state);
      put_glider(expected, centre + (from + flown) * dx, centre + (from + flown) * dy, dx, dy, state);
    }
  const std::string path = golly.path("gliders.rle");
  write_file(path, to_rle(grid_of(live_box(Pattern{0, 0, start})), "Quilt"));
  const Pattern ours =
      live_box(run_quilt({"--pattern", path, "--plane", "--generations", std::to_string(generations), "0", "life,B36/S23"},
                         true));
  EXPECT_EQ(difference(ours, live_box(Pattern{0, 0, expected})), "");
  golly.write_rule(0, "life,B36/S23");
  EXPECT_EQ(difference(ours, live_box(golly.run("RuleLoader", path, generations))), "");
}

// The same gliders, a pair for each direction, on a 100x70 torus: neither
// side is a multiple of 64, and in 300 generations each glider crosses both
// seams, leaving the pair where the torus's wrap puts it, cell for cell, as
// in bgolly.
TEST(PlaneSimulator, GlidersCrossEverySeamOfATorus) {
  const Golly golly;
  if (golly.bgolly.empty()) GTEST_SKIP() << NO_BGOLLY;
  const int width = 100, height = 70;
  const uint64_t generations = 300;
  const int64_t flown = generations / 4;
  const auto wrapped = [&](std::vector<Cell> cells) {
    for (Cell& cell : cells) {
      cell.x = ((cell.x % width) + width) % width;
      cell.y = ((cell.y % height) + height) % height;
    }
    std::sort(cells.begin(), cells.end());
    return Pattern{width, height, cells};
  };
  golly.write_rule(0, "life,B36/S23");
  for (const auto& [dx, dy] : DIAGONALS) {
    SCOPED_TRACE("flying " + std::to_string(dx) + "," + std::to_string(dy));
    // The B glider trails the A glider by ten cells on the same diagonal.
    std::vector<Cell> start, expected;
    for (const auto& [state, from] : {std::pair{1, 5}, std::pair{2, -5}}) {
      put_glider(start, width / 2 + from * dx, height / 2 + from * dy, dx, dy, state);
      put_glider(expected, width / 2 + (from + flown) * dx, height / 2 + (from + flown) * dy, dx, dy, state);
    }
    const std::string path = golly.path("gliders.rle");
    write_file(path, to_rle(grid_of(wrapped(start)), "Quilt:T100,70"));
    const Pattern ours =
        run_quilt({"--pattern", path, "--generations", std::to_string(generations), "0", "life,B36/S23"}, false);
    EXPECT_EQ(difference(ours, wrapped(expected)), "");
    EXPECT_EQ(difference(live_box(ours), live_box(golly.run("RuleLoader", path, generations))), "");
  }
}

// Tori narrower or lower than 64 cells, down to one cell, where a cell's
// neighbours include the cell itself or the same neighbour twice: soups of
// three rules under every action against the model over the whole torus,
// and against bgolly's live box.
TEST(PlaneSimulator, NarrowToriMatchTheModelAndGolly) {
  const Golly golly;
  if (golly.bgolly.empty()) GTEST_SKIP() << NO_BGOLLY;
  const std::vector<ModelRule> rules = {ELEVEN_RULE_MASKS[0], ELEVEN_RULE_MASKS[5], ELEVEN_RULE_MASKS[7]};
  const int generations = 300;
  const std::pair<int, int> sizes[] = {{5, 130}, {130, 5}, {1, 97}, {97, 1}, {63, 2}, {1, 1}};
  std::vector<bool> one_cell_states(4, false);
  for (int action = 0; action <= 3; ++action) {
    const std::string a = std::to_string(action);
    golly.write_rule(action, THREE);
    for (const auto& [width, height] : sizes)
      for (int seed = 1; seed <= 3; ++seed) {
        const std::string torus = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(torus + " action " + a + " seed " + std::to_string(seed));
        const ProgramResult soup = run_program(
            CELLQUILT_RUN_BINARY, {"--soup", torus, "--density", width * height == 1 ? "1" : "0.5", "--seed",
                                   std::to_string(seed + 10 * action), "--generations", "0", a, THREE});
        ASSERT_EQ(soup.status, 0) << soup.err;
        Pattern start;
        ASSERT_TRUE(read_pattern(soup.out, start));
        ASSERT_EQ(start.width, width);
        ASSERT_EQ(start.height, height);
        if (width * height == 1) one_cell_states[start.cells.at(0).state] = true;
        const std::string path = golly.path("start.rle");
        write_file(path, soup.out);

        Grid expected = grid_of(start);
        for (int g = 0; g < generations; ++g) expected = model_generation(expected, rules, action);
        const Pattern ours = run_quilt({"--pattern", path, "--generations", std::to_string(generations), a, THREE}, false);
        EXPECT_EQ(difference(ours, cells_of(expected)), "");
        EXPECT_EQ(difference(live_box(ours), live_box(golly.run("RuleLoader", path, generations))), "");
      }
  }
  // The lone cell took each rule's state at least once.
  EXPECT_EQ(one_cell_states, std::vector<bool>({false, true, true, true}));
}

// A header may claim a box far larger than its cells: a glider in the top
// left corner of 100000x100000 cells takes the memory of a glider, and flies.
TEST(PlaneSimulator, AHugeHeaderOverAGliderTakesTheMemoryOfAGlider) {
  const Golly golly;
  if (golly.bgolly.empty()) GTEST_SKIP() << NO_BGOLLY;
  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  const std::string path = golly.path("glider.rle");
  write_file(path, "x = 100000, y = 100000, rule = B3/S23\nbo$2bo$3o!\n");
  // Two threads, so that the limit is the same on a machine of any size;
  // 10^10 cells would not fit in it even at a bit each.
  ProgramEnvironment limited;
  limited.address_space_limit = size_t{512} << 20;
  const ProgramResult run = run_program(
      CELLQUILT_RUN_BINARY, {"--pattern", path, "--threads", "2", "--generations", "4", "0", "life"}, limited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(without_comments(run.out), "#CXRLE Pos=1,1 Gen=4\nx = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n");
}

// A lone cell three million rows down dies in the first generation, and a
// run of 10^12 generations of the empty plane it leaves still comes to its
// end, with nothing in it.
TEST(PlaneSimulator, ALoneCellFarDownDiesAndALongRunOfNothingEnds) {
  const Golly golly;
  if (golly.bgolly.empty()) GTEST_SKIP() << NO_BGOLLY;
  const std::string path = golly.path("far.rle");
  write_file(path, "x = 1, y = 3000001, rule = B3/S23\n3000000$o!\n");
  const ProgramResult start =
      run_program(CELLQUILT_RUN_BINARY, {"--pattern", path, "--plane", "--generations", "0", "0", "life"});
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(without_comments(start.out), "#CXRLE Pos=0,3000000\nx = 1, y = 1, rule = B3/S23\no!\n");
  const ProgramResult run = run_program(CELLQUILT_RUN_BINARY,
                                        {"--pattern", path, "--plane", "--generations", "1000000000000", "0", "life"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(without_comments(run.out), "#CXRLE Pos=0,0 Gen=1000000000000\nx = 0, y = 0, rule = B3/S23\n!\n");
}

}  // namespace
