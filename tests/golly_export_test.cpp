// cellquilt-golly run as a user runs it: its arguments, messages and
// statuses, and the shape of the rule file it writes. What the file does in
// Golly is checked in the simulator tests.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "golly_export.h"
#include "program.h"

namespace {

// Keeps the status, standard output and standard error of one run apart, as the tests below check
// each by itself.
ProgramResult run_golly(const std::vector<std::string>& args) {
  return run_program(CELLQUILT_GOLLY_BINARY, args);
}

// One refused command line with the status and the whole text it must give. An empty err stands
// for the usage text, so a case cannot use it to expect silence.
struct RefusalCase {
  std::vector<std::string> args;
  int status;
  std::string err;  // empty: the usage text
};

// Grouped by status: 1 for a count of arguments other than three, 2 for an unreadable rules list,
// 3 for twelve rules, 4 for the action and 6 for the name.
const RefusalCase REFUSALS[] = {
    {{}, 1, ""},
    {{"0", "life"}, 1, ""},
    {{"0", "life", "Life", "x"}, 1, ""},
    {{"0", "3", "Life"}, 2,
     "Wrong rules-list format\nitem 1 \"3\" is not a rule: a rule is life, seeds, B3/S23 (or S23/B3, b3s23) or "
     "23/3 (survival/birth)\n"},
    {{"0", "life,life\n@TABLE", "Life"}, 2,
     "Wrong rules-list format\nitem 2 \"life\\n@TABLE\" is not a rule: a line break would split the table's first "
     "line\n"},
    {{"0", "life,life,life,life,life,life,life,life,life,life,life,life", "Life"}, 3,
     "Too many rules\n"},
    {{"4", "life", "Life"}, 4, "Wrong mode\n"},
    {{"-1", "life", "Life"}, 4, "Wrong mode\n"},
    // The name is checked after the action.
    {{"4", "life", "bad name"}, 4, "Wrong mode\n"},
    {{"0", "life", ""}, 6, "Wrong rule name\n"},
    {{"0", "life", "Quilt.rule"}, 6, "Wrong rule name\n"},
    {{"0", "life", "../Quilt"}, 6, "Wrong rule name\n"},
    {{"0", "life", "Quilt:T64,64"}, 6, "Wrong rule name\n"},
    {{"0", "life", std::string(65, 'Q')}, 6, "Wrong rule name\n"},
};

// Standard output is where the rule file goes, so a refused run must leave it empty.
TEST(GollyExport, RefusesBadArgumentsWithNothingOnStandardOutput) {
  for (const RefusalCase& c : REFUSALS) {
    SCOPED_TRACE(shown_arguments(c.args));
    const ProgramResult run = run_golly(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    if (c.err.empty()) {
      EXPECT_EQ(run.err, std::string(GOLLY_USAGE) + std::string(COLLISION_ACTION_HELP));
    } else {
      EXPECT_EQ(run.err, c.err);
    }
  }
}

// The same warnings as cellquilt's, and the file as the list reads.
TEST(GollyExport, WarnsOfItemsThatLookMistyped) {
  // The item keeps its leading space, which makes it unreadable as seeds. A warning leaves the
  // status at 0 and the file is still written.
  const ProgramResult run = run_golly({"0", "life, seeds,B39/S23", "Quilt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "warning: item 2 \" seeds\" reads as B/S: no birth, no survival; holds white space\n"
            "warning: item 3 \"B39/S23\" reads as B39/S23: holds a 9, but a cell has at most 8 neighbours\n");
  const ProgramResult isotropic = run_golly({"0", "B3/S2-i34q", "Quilt"});
  EXPECT_EQ(isotropic.status, 0);
  EXPECT_EQ(isotropic.err, "warning: item 1 \"B3/S2-i34q\" reads as B3/S2: isotropic notation is not read\n");
  // The same list spelt as the warnings say it was read: " seeds" becomes B/S, and B39/S23 loses
  // its 9. Tree, table and colours must match; the first lines and the names are left out, since
  // they repeat the list as typed.
  const ProgramResult plain = run_golly({"0", "life,B/S,B3/S23", "Quilt"});
  const size_t tree = run.out.find("@TREE");
  ASSERT_NE(tree, std::string::npos);
  EXPECT_EQ(run.out.substr(tree, run.out.find("@NAMES") - tree),
            plain.out.substr(plain.out.find("@TREE"), plain.out.find("@NAMES") - plain.out.find("@TREE")));
}

// The sections in order, the action as it was read rather than as typed,
// and one table line at most per centre state and neighbour multiset.
TEST(GollyExport, WritesTreeTableColoursAndNames) {
  // The action has a leading space and trailing letters, yet counts as 2, and the comment line in
  // the file must show 2.
  const ProgramResult run = run_golly({" 2abc", "life,seeds,23/36", "Quilt"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Searching backwards from position 0 can match at the start alone, so this is a test of how the
  // output begins.
  EXPECT_EQ(run.out.rfind("@RULE Quilt\n# cellquilt-golly 2 life,seeds,23/36 Quilt\n", 0), 0u);
  const size_t tree = run.out.find("\n@TREE\nnum_states=4\nnum_neighbors=8\nnum_nodes=");
  const size_t table = run.out.find("\n@TABLE\nn_states:4\nneighborhood:Moore\nsymmetries:permute\n");
  const size_t colours = run.out.find("\n@COLORS\n0 ");
  ASSERT_NE(tree, std::string::npos);
  ASSERT_NE(table, std::string::npos);
  ASSERT_NE(colours, std::string::npos);
  EXPECT_LT(tree, table);
  EXPECT_LT(table, colours);
  // The last section names each state by its item of the list.
  const std::string names = "\n@NAMES\n0 empty\n1 life\n2 seeds\n3 23/36\n";
  // Without this check, a shorter output would make the subtraction below wrap round.
  ASSERT_GE(run.out.size(), names.size());
  EXPECT_EQ(run.out.substr(run.out.size() - names.size()), names);

  // Skips the 8 characters of "permute" and its line break, so reading starts at the first table
  // line.
  std::istringstream lines(run.out.substr(run.out.find("permute\n", table) + 8));
  std::string line;
  std::set<std::vector<int>> seen;
  while (std::getline(lines, line) && !line.empty()) {
    // Ten numbers: the centre, its eight neighbours, then the new state.
    std::vector<int> fields;
    std::istringstream items(line);
    std::string item;
    while (std::getline(items, item, ',')) fields.push_back(std::stoi(item));
    ASSERT_EQ(fields.size(), 10u) << line;
    // Golly leaves a cell alone when no line matches, so a line that keeps the centre's state
    // would be wasted.
    EXPECT_NE(fields[0], fields[9]) << line;
    // Under permute symmetry the order of neighbours has no meaning. Sorted neighbours give each
    // multiset one spelling, so the set below can find repeats.
    for (int k = 2; k <= 8; ++k) EXPECT_LE(fields[k - 1], fields[k]) << line;
    // The new state is dropped before the lookup, so two lines that agree on the neighbourhood but
    // not on the result also count as a repeat.
    fields.pop_back();
    EXPECT_TRUE(seen.insert(fields).second) << "twice: " << line;
  }
  // Keeps a nearly empty table from passing.
  EXPECT_GT(seen.size(), 100u);
  EXPECT_LE(seen.size(), 165u * 4u);  // multisets of 8 over 4 states, times 4 centres
}

TEST(GollyExport, WritesTheElevenRuleFile) {
  const ProgramResult run = run_golly({"0", ELEVEN_RULES, "Quilt11"});
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t table = run.out.find("symmetries:permute\n");
  const size_t colours = run.out.find("\n@COLORS\n");
  ASSERT_NE(table, std::string::npos);
  ASSERT_NE(colours, std::string::npos);
  const std::string lines = run.out.substr(table, colours - table);
  // Twelve states give C(19,8) = 75582 multisets of eight neighbours, times 12 centres.
  EXPECT_LE(std::count(lines.begin(), lines.end(), '\n'), 75582 * 12);
  // State 11 as a centre, then state 10 as a neighbour: two-digit states must be written whole.
  EXPECT_NE(lines.find("\n11,"), std::string::npos);
  EXPECT_NE(lines.find(",10,"), std::string::npos);
  EXPECT_NE(run.out.find("\n11 ", colours), std::string::npos);
}

TEST(GollyExport, ReportsAWriteError) {
  // Opening /dev/full works, but writing to it fails for lack of space, so the error appears while
  // the program writes.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ProgramStart start;
  start.stdout_fd = full;
  RunningProgram program = start_program(CELLQUILT_GOLLY_BINARY, {"0", "life,seeds", "Quilt"}, start);
  close(full);
  const ProgramResult run = finish_program(program);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.err, "Write error\n");
}

}  // namespace
