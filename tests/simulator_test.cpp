// Both tables run in the real simulator, Golly's bgolly: every pair of a
// centre state and a neighbourhood of a small rules list stands as its own
// 3x3 block on one torus, one generation is run, and the whole torus is
// compared with the plain model. A single missing or wrong line changes
// some block's centre.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fixtures.h"
#include "model.h"
#include "program.h"

namespace {

struct Grid {
  int width = 0;
  int height = 0;
  std::vector<int> cells;
  int& at(int x, int y) { return cells[static_cast<size_t>(y) * width + x]; }
  int at(int x, int y) const { return cells[static_cast<size_t>(y) * width + x]; }
};

Grid empty_grid(int width, int height) {
  return Grid{width, height, std::vector<int>(static_cast<size_t>(width) * height, 0)};
}

// The live cells' bounding box, as Golly writes a pattern.
Grid crop(const Grid& grid) {
  int left = grid.width, right = -1, top = grid.height, bottom = -1;
  for (int y = 0; y < grid.height; ++y)
    for (int x = 0; x < grid.width; ++x)
      if (grid.at(x, y)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return Grid{};
  Grid cropped = empty_grid(right - left + 1, bottom - top + 1);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) cropped.at(x - left, y - top) = grid.at(x, y);
  return cropped;
}

std::string to_rle(const Grid& grid, const std::string& rule) {
  std::string body;
  auto put = [&body](int run, char c) {
    if (run > 1) body += std::to_string(run);
    body += c;
  };
  for (int y = 0; y < grid.height; ++y) {
    int x = 0;
    while (x < grid.width) {
      int run = 1;
      while (x + run < grid.width && grid.at(x + run, y) == grid.at(x, y)) ++run;
      put(run, grid.at(x, y) ? static_cast<char>('A' + grid.at(x, y) - 1) : '.');
      x += run;
    }
    body += y + 1 < grid.height ? '$' : '!';
  }
  std::string wrapped;
  for (size_t at = 0; at < body.size(); at += 70) wrapped += body.substr(at, 70) + "\n";
  return "x = " + std::to_string(grid.width) + ", y = " + std::to_string(grid.height) +
         ", rule = " + rule + ":T" + std::to_string(grid.width) + "," + std::to_string(grid.height) +
         "\n" + wrapped;
}

bool parse_rle(const std::string& text, Grid& grid) {
  std::istringstream lines(text);
  std::string line, body;
  bool header = false;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!header) {
      if (std::sscanf(line.c_str(), "x = %d, y = %d", &grid.width, &grid.height) != 2) return false;
      header = true;
      continue;
    }
    body += line;
  }
  if (!header) return false;
  grid = empty_grid(grid.width, grid.height);
  int x = 0, y = 0, run = 0;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      run = run * 10 + (c - '0');
      continue;
    }
    const int n = run ? run : 1;
    run = 0;
    if (c == '!') return true;
    if (c == '$') {
      y += n;
      x = 0;
      continue;
    }
    int state;
    if (c == '.' || c == 'b') state = 0;
    else if (c == 'o') state = 1;
    else if (c >= 'A' && c <= 'X') state = c - 'A' + 1;
    else if (c == '\r' || c == ' ') continue;
    else return false;
    for (int k = 0; k < n; ++k, ++x) {
      if (x >= grid.width || y >= grid.height) return false;
      grid.at(x, y) = state;
    }
  }
  return false;
}

// bgolly and a folder of its own for rule files and patterns, removed at the end.
struct Simulator {
  std::string bgolly;
  std::string dir;
  Simulator() : bgolly(find_program("bgolly")) {
    char name[] = "/tmp/cellquilt-golly-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir = name;
  }
  ~Simulator() { std::filesystem::remove_all(dir); }
};

// One generation of `pattern` in bgolly under the rule file `rule_text`
// named `name`.
Grid simulate(const Simulator& sim, const std::string& name, const std::string& rule_text,
              const Grid& pattern, int generations = 1) {
  write_file(sim.dir + "/" + name + ".rule", rule_text);
  const std::string in = sim.dir + "/" + name + "-in.rle";
  const std::string out = sim.dir + "/" + name + "-out.rle";
  write_file(in, to_rle(pattern, name));
  unlink(out.c_str());
  const ProgramResult run = run_program(sim.bgolly, {"-q", "-q", "-a", "RuleLoader", "-s", sim.dir + "/", "-m",
                                                     std::to_string(generations), "-o", out, in});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  Grid result;
  EXPECT_TRUE(parse_rle(read_file(out), result)) << "no pattern from bgolly for " << name;
  return result;
}

// Every (centre, neighbourhood) pair as a 3x3 block, four cells apart.
Grid every_pair(int state_count) {
  int pairs = state_count;
  for (int k = 0; k < 8; ++k) pairs *= state_count;
  int columns = 1;
  while (columns * columns < pairs) ++columns;
  const int rows = (pairs + columns - 1) / columns;
  Grid grid = empty_grid(columns * 4, rows * 4);
  for (int pair = 0; pair < pairs; ++pair) {
    const int x = (pair % columns) * 4 + 1;
    const int y = (pair / columns) * 4 + 1;
    int rest = pair;
    for (int k = 7; k >= 0; --k) {
      grid.at(x + MODEL_DX[k], y + MODEL_DY[k]) = rest % state_count;
      rest /= state_count;
    }
    grid.at(x, y) = rest;
  }
  return grid;
}

// cellquilt's own rotation table as a Golly table: its d1 ... d8 are
// Golly's N ... NW, and its classes of cyclic shifts are rotate8's.
std::string rotate8_rule(const std::string& name, const std::string& table) {
  std::istringstream lines(table);
  std::string line, rule = "@RULE " + name + "\n@TABLE\n";
  for (int k = 0; k < 3; ++k) std::getline(lines, line);  // the header
  rule += "n_states:" + line.substr(7) + "\nneighborhood:Moore\nsymmetries:rotate8\n";
  while (std::getline(lines, line)) {
    rule += std::to_string(model_state_of_centre_char(line[0]));
    for (int k = 1; k <= 8; ++k) rule += "," + std::to_string(model_state_of_neighbour_char(line[k]));
    rule += "," + std::to_string(model_state_of_centre_char(line[9])) + "\n";
  }
  return rule;
}

// The exported file with its @TREE section taken out, so that Golly reads
// the @TABLE section instead.
std::string table_only_rule(const std::string& name, const std::string& exported) {
  return "@RULE " + name + "\n" + exported.substr(exported.find("@TABLE"));
}

struct SimulatorCase {
  std::string list;
  std::vector<ModelRule> rules;
  int action;
};

std::vector<SimulatorCase> simulator_cases() {
  const std::pair<std::string, std::vector<ModelRule>> lists[] = {
      {"life", {{8, 12}}},
      {"B1/S8", {{2, 256}}},
      {"life,seeds", {{8, 12}, {4, 0}}},
      {"B1,B2S12", {{2, 0}, {4, 6}}},
      {"life,seeds,23/36", {{8, 12}, {4, 0}, {72, 12}}},
  };
  std::vector<SimulatorCase> cases;
  for (const auto& [list, rules] : lists)
    for (int action = 0; action <= 3; ++action) cases.push_back({list, rules, action});
  return cases;
}

void PrintTo(const SimulatorCase& c, std::ostream* os) { *os << c.list << " action " << c.action; }

class SimulatorTables : public testing::TestWithParam<SimulatorCase> {};

TEST_P(SimulatorTables, BothTablesMakeEveryTransitionInGolly) {
  const SimulatorCase& c = GetParam();
  const Simulator sim;
  if (sim.bgolly.empty()) GTEST_SKIP() << "bgolly not found: install Debian's golly package";
  const int state_count = static_cast<int>(c.rules.size()) + 1;
  const Grid pairs = every_pair(state_count);
  const Grid expected = crop(model_generation(pairs, c.rules, c.action));
  const std::string action = std::to_string(c.action);
  const std::string name = "Quilt";

  const ProgramResult exported = run_program(CELLQUILT_GOLLY_BINARY, {action, c.list, name});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // Golly passes over the names, in both forms of the rule.
  ASSERT_NE(exported.out.find("\n@NAMES\n0 empty\n1 "), std::string::npos);
  const ProgramResult table = run_cellquilt({action, c.list});
  ASSERT_EQ(table.status, 0) << table.err;

  const std::pair<std::string, std::string> rules[] = {
      {name, exported.out},
      {name + "-table", table_only_rule(name + "-table", exported.out)},
      {name + "-rotate8", rotate8_rule(name + "-rotate8", table.out)},
  };
  for (const auto& [rule_name, rule_text] : rules) {
    SCOPED_TRACE(rule_name);
    const Grid golly = simulate(sim, rule_name, rule_text, pairs);
    ASSERT_EQ(golly.width, expected.width);
    ASSERT_EQ(golly.height, expected.height);
    size_t wrong = 0;
    for (size_t k = 0; k < expected.cells.size(); ++k) wrong += golly.cells[k] != expected.cells[k];
    EXPECT_EQ(wrong, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(ListsAndActions, SimulatorTables, testing::ValuesIn(simulator_cases()),
                         [](const testing::TestParamInfo<SimulatorCase>& info) {
                           std::string name;
                           for (char ch : info.param.list) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name + "_action" + std::to_string(info.param.action);
                         });

// The eleven-rule export loads and runs: a random soup, checked against the
// model over the whole torus after each of a few generations.
TEST(Simulator, ElevenRuleExportRunsInGolly) {
  const Simulator sim;
  if (sim.bgolly.empty()) GTEST_SKIP() << "bgolly not found: install Debian's golly package";
  for (int action : {0, 3}) {
    SCOPED_TRACE("action " + std::to_string(action));
    const std::string name = "Quilt12_" + std::to_string(action);
    const ProgramResult exported = run_program(CELLQUILT_GOLLY_BINARY, {std::to_string(action), ELEVEN_RULES, name});
    ASSERT_EQ(exported.status, 0) << exported.err;
    Grid soup = empty_grid(128, 128);
    std::mt19937 random(7);
    for (int& cell : soup.cells) cell = random() % 3 ? 0 : static_cast<int>(random() % 12);
    for (int generations : {1, 2, 5}) {
      Grid expected = soup;
      for (int g = 0; g < generations; ++g) expected = model_generation(expected, ELEVEN_RULE_MASKS, action);
      const Grid golly = simulate(sim, name, exported.out, soup, generations);
      const Grid cropped = crop(expected);
      ASSERT_EQ(golly.width, cropped.width);
      ASSERT_EQ(golly.height, cropped.height);
      EXPECT_EQ(golly.cells, cropped.cells) << "after " << generations << " generations";
    }
  }
}

// The README's Golly example, as a user runs it: the rule file its command
// writes and its pattern, which lives on in bgolly as in the model.
TEST(Simulator, ReadmeExamplePatternLives) {
  const Simulator sim;
  if (sim.bgolly.empty()) GTEST_SKIP() << "bgolly not found: install Debian's golly package";
  const std::string readme = read_file(std::string(CELLQUILT_SOURCE_DIR) + "/README.md");
  const size_t command = readme.find("./build/cellquilt-golly ");
  const size_t pattern = readme.find("\n    x = ");
  ASSERT_NE(command, std::string::npos);
  ASSERT_NE(pattern, std::string::npos);
  std::istringstream words(readme.substr(command, readme.find('\n', command) - command));
  std::string program, action, list, name;
  words >> program >> action >> list >> name;
  const ProgramResult exported = run_program(CELLQUILT_GOLLY_BINARY, {action, list, name});
  ASSERT_EQ(exported.status, 0) << exported.err;

  // Its two lines, without the indent that makes them code in the README.
  const size_t body = readme.find('\n', pattern + 1);
  const std::string rle = readme.substr(pattern + 5, body - pattern - 4) +
                          readme.substr(body + 5, readme.find('\n', body + 1) - body - 4);
  ASSERT_NE(rle.find("rule = " + name + "\n"), std::string::npos) << rle;
  Grid small;
  ASSERT_TRUE(parse_rle(rle, small)) << rle;
  Grid start = empty_grid(128, 128);
  for (int y = 0; y < small.height; ++y)
    for (int x = 0; x < small.width; ++x) start.at(56 + x, 56 + y) = small.at(x, y);

  const std::vector<ModelRule> rules = {ELEVEN_RULE_MASKS[0], ELEVEN_RULE_MASKS[5], ELEVEN_RULE_MASKS[7]};
  ASSERT_EQ(list, "life,B36/S23,B3678/S34678");
  Grid expected = start;
  for (int g = 0; g < 100; ++g) expected = model_generation(expected, rules, std::stoi(action));
  const Grid golly = simulate(sim, name, exported.out, start, 100);
  EXPECT_GT(golly.cells.size(), 0u) << "the pattern died";
  const Grid cropped = crop(expected);
  EXPECT_EQ(golly.width, cropped.width);
  EXPECT_EQ(golly.cells, cropped.cells);
}

}  // namespace
