// cellquilt run as a user runs it: arguments, messages, statuses, header,
// line counts, and what happens when standard output cannot be written.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "model.h"
#include "program.h"

namespace {

// Compared whole with standard error when the number of arguments is not two, so a change of
// wording or spacing in the program's help must be made here too.
const std::string USAGE =
    "USAGE: cellquilt COLLISION-ACTION RULES-LIST\n"
    "       cellquilt 2 life,life,seeds,23/36,B12S5\n"
    "       cellquilt 0 S012345678/B3\n"
    "COLLISION-ACTION  values:\n"
    "       0 - mutual destruction of newborn cells, old cell has priority\n"
    "       1 - mutual destruction of newborn cells, new cell has priority\n"
    "       2 - left rule has priority for new cell, old cell has priority\n"
    "       3 - left rule has priority for new cell, new cell has priority\n";

// One rule more than the eleven that the last test sees accepted, so this is the shortest list
// refused for its length.
const std::string TWELVE_LIFES = "life,life,life,life,life,life,life,life,life,life,life,life";

// Both streams are compared in full. Once there are two arguments the header line is already out
// when the refusal comes, so out holds it even for a nonzero status.
struct RefusalCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

const std::string WRONG_LIST = "Wrong rules-list format\n";
const std::string FORMS = "is not a rule: a rule is life, seeds, B3/S23 (or S23/B3, b3s23) or 23/3 (survival/birth)\n";

// Several cases are wrong in two ways and so fix the order of the checks: a malformed item (status
// 2) comes before too many rules (3), which comes before a bad action (4). Action 9 with twelve
// rules and B0 gives 2, without B0 it gives 3, and with the single item bad, which does read as a
// rule, it gives 4.
const RefusalCase REFUSALS[] = {
    {{}, 1, "", USAGE},
    {{"0"}, 1, "", USAGE},
    {{"0", "life", "seeds"}, 1, "", USAGE},
    {{"4", "life"}, 4, "# life\n", "Wrong mode\n"},
    {{"9", "3"}, 2, "# 3\n", WRONG_LIST + "item 1 \"3\" " + FORMS},
    {{"9", "bad"}, 4, "# bad\n", "Wrong mode\n"},
    {{"0", ""}, 2, "# \n", WRONG_LIST + "item 1 \"\" " + FORMS},
    // The first item that is no rule is named, escaped to stay on its line.
    {{"0", "life, life,x\"\\\t,B0"}, 2, "# life, life,x\"\\\t,B0\n", WRONG_LIST + "item 2 \" life\" " + FORMS},
    {{"0", "life,x\"\\\t,B0"}, 2, "# life,x\"\\\t,B0\n", WRONG_LIST + "item 2 \"x\\\"\\\\\\t\" " + FORMS},
    {{"0", "B3/S23,23/03"}, 2, "# B3/S23,23/03\n",
     WRONG_LIST + "item 2 \"23/03\" is not a rule: birth on 0 neighbours would fill the empty plane\n"},
    {{"0", "life,,seeds"}, 2, "# life,,seeds\n", WRONG_LIST + "item 2 \"\" " + FORMS},
    {{"0", TWELVE_LIFES}, 3, "# " + TWELVE_LIFES + "\n", "Too many rules\n"},
    {{"9", TWELVE_LIFES + ",B0"}, 2, "# " + TWELVE_LIFES + ",B0\n",
     WRONG_LIST + "item 13 \"B0\" is not a rule: birth on 0 neighbours would fill the empty plane\n"},
    {{"9", TWELVE_LIFES}, 3, "# " + TWELVE_LIFES + "\n", "Too many rules\n"},
    // An action below zero is refused like one above three, and so is any
    // number beyond 32 bits.
    {{"-1", "life"}, 4, "# life\n", "Wrong mode\n"},
    {{"2147483651", "life"}, 4, "# life\n", "Wrong mode\n"},
    {{"-4294967296", "life"}, 4, "# life\n", "Wrong mode\n"},
    // An item holding a line break is malformed; the first header line still
    // shows the list as given.
    {{"0", "B3/S23\nB36/S23"}, 2, "# B3/S23\nB36/S23\n",
     WRONG_LIST + "item 1 \"B3/S23\\nB36/S23\" is not a rule: a line break would split the table's first line\n"},
    {{"0", "life\r"}, 2, "# life\r\n",
     WRONG_LIST + "item 1 \"life\\r\" is not a rule: a line break would split the table's first line\n"},
    // Items that look mistyped warn only once a table is written.
    {{"4", "seed"}, 4, "# seed\n", "Wrong mode\n"},
};

TEST(Cellquilt, RefusesBadArgumentsWithTheirMessageAndStatus) {
  for (const RefusalCase& c : REFUSALS) {
    SCOPED_TRACE(shown_arguments(c.args));
    const ProgramResult run = run_cellquilt(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// Takes off the three header lines: 35 newlines for life mean 32 transitions. The list must hold
// no line break, and the output must have its whole header, or the unsigned subtraction wraps
// round.
size_t transition_lines(const ProgramResult& run) {
  const size_t lines = static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
  return lines - 3;
}

struct CountCase {
  std::string action;
  std::string list;
  size_t lines;
};

// Counts can be checked by hand for one rule. Eight neighbours of two states form 36 classes under
// rotation, 4 of them with two live cells and 7 with three. Life has 7 births and 36 - 4 - 7 = 25
// deaths, hence 32 lines. B1/S012345678 has no deaths and a single class with one neighbour, hence
// 1.
const CountCase COUNTS[] = {
    {"0", "life", 32},
    {"1", "life", 32},
    {"2", "life", 32},
    {"3", "life", 32},
    {"0", "seeds", 40},
    {"0", "23/36", 36},
    {"0", "B/S", 36},
    {"1", "B1/S012345678", 1},
    {"0", "life,seeds", 1528},
    {"1", "life,seeds", 1582},
    {"2", "life,seeds", 1598},
    {"3", "life,seeds", 1652},
    {"2", "seeds,life", 1598},
    {"3", "seeds,life", 1722},
    {"0", "life,life", 1072},
    {"1", "seeds,seeds", 2016},
    {"0", "B1,B1", 1910},
    {"2", "B1,B1", 1917},
    {"0", "life,seeds,23/36", 19560},
    {"1", "life,seeds,23/36", 21536},
    {"2", "life,seeds,23/36", 20824},
    {"3", "life,seeds,23/36", 23990},
};

TEST(Cellquilt, WritesTheKnownNumberOfLines) {
  for (const CountCase& c : COUNTS) {
    SCOPED_TRACE(c.action + " " + c.list);
    const ProgramResult run = run_cellquilt({c.action, c.list});
    ASSERT_EQ(run.status, 0);
    // Some lists here, such as B/S, are valid but draw a warning, so standard error may hold
    // warnings and nothing else.
    EXPECT_TRUE(run.err.empty() || run.err.rfind("warning: ", 0) == 0) << run.err;
    // A list with n commas has n + 1 rules, and the empty state adds one more: life,seeds,23/36
    // has two commas and gives states 4.
    const std::string header =
        "# " + c.list + "\nMoore\nstates " + std::to_string(std::count(c.list.begin(), c.list.end(), ',') + 2) + "\n";
    EXPECT_EQ(run.out.substr(0, header.size()), header);
    EXPECT_EQ(transition_lines(run), c.lines);
  }
}

// An empty err means that the list must draw no warning at all.
struct WarningCase {
  std::string list;
  std::string same_table_as;  // a list that writes the same lines, or empty
  std::string err;
};

const WarningCase WARNINGS[] = {
    {"life, seeds", "life,B/S",
     "warning: item 2 \" seeds\" reads as B/S: no birth, no survival; holds white space\n"},
    {"seed,lifes,Bogus", "B/S,B/S,B/S",
     "warning: item 1 \"seed\" reads as B/S: no birth, no survival\n"
     "warning: item 2 \"lifes\" reads as B/S: no birth, no survival\n"
     "warning: item 3 \"Bogus\" reads as B/S: no birth, no survival\n"},
    {"B39/S23", "B3/S23", "warning: item 1 \"B39/S23\" reads as B39/S23: holds a 9, but a cell has at most 8 neighbours\n"},
    {"B9/S239", "", "warning: item 1 \"B9/S239\" reads as B9/S239: no birth; holds a 9, but a cell has at most 8 neighbours\n"},
    {"life,S23", "", "warning: item 2 \"S23\" reads as B/S23: no birth\n"},
    {"B3/S23\t", "life", "warning: item 1 \"B3/S23\\t\" reads as B3/S23: holds white space\n"},
    {"B/S", "", "warning: item 1 \"B/S\" reads as B/S: no birth, no survival\n"},
    // Isotropic notation reads as the digits before its letters.
    {"B3/S2-i34q", "B3/S2", "warning: item 1 \"B3/S2-i34q\" reads as B3/S2: isotropic notation is not read\n"},
    {"B2-a/S12,B3/S23-a,B2a/S12,2/3c", "B2/S12,B3/S23,B2/S12,B3/S2",
     "warning: item 1 \"B2-a/S12\" reads as B2/S12: isotropic notation is not read\n"
     "warning: item 2 \"B3/S23-a\" reads as B3/S23: isotropic notation is not read\n"
     "warning: item 3 \"B2a/S12\" reads as B2/S12: isotropic notation is not read\n"
     "warning: item 4 \"2/3c\" reads as B3/S2: isotropic notation is not read\n"},
    {"23-a/3", "", "warning: item 1 \"23-a/3\" reads as B/S23: no birth; isotropic notation is not read\n"},
    // A letter of B/S notation after the digits is no isotropic letter.
    {"b3s23,s23B3b6,B3S23", "", ""},
    {"life,seeds,B36/S23,23/36", "", ""},
};

// A warning changes neither the table nor the status.
TEST(Cellquilt, WarnsOfItemsThatLookMistypedAndWritesTheTableAsRead) {
  for (const WarningCase& c : WARNINGS) {
    SCOPED_TRACE(c.list);
    const ProgramResult run = run_cellquilt({"1", c.list});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out.rfind("# " + c.list + "\nMoore\n", 0), 0u);
    // The empty string marks a case with no second list to compare; its warning and header have
    // been checked by now.
    if (c.same_table_as.empty()) continue;
    const ProgramResult plain = run_cellquilt({"1", c.same_table_as});
    // The first line quotes the list and so differs between the two runs. Comparing from its line
    // break on still covers the neighbourhood, the number of states and the transitions.
    EXPECT_EQ(run.out.substr(run.out.find('\n')), plain.out.substr(plain.out.find('\n')));
  }
}

// The line breaks on both sides make this match a whole line, not part of a longer one. The very
// first line of the output can never match, having no break before it.
bool has_line(const ProgramResult& run, const std::string& line) {
  return run.out.find("\n" + line + "\n") != std::string::npos;
}

// A line is the centre, its eight neighbours and the new centre. In 0000001111 the neighbours
// 00000111 give birth; 0000011101 is the same ring turned by one place, 00001110, which is larger
// and so must be absent. Likewise 01010101 stands for 10101010.
TEST(Cellquilt, WritesOneLinePerClassAtItsSmallestShift) {
  const ProgramResult life = run_cellquilt({"0", "life"});
  EXPECT_TRUE(has_line(life, "0000001111"));
  EXPECT_FALSE(has_line(life, "0000011101"));
  EXPECT_TRUE(has_line(life, "1000000000"));
  EXPECT_TRUE(has_line(life, "1010101010"));
  EXPECT_FALSE(has_line(life, "1101010100"));
  // The first lines of the table, in index order.
  EXPECT_EQ(life.out.substr(0, 44), "# life\nMoore\nstates 2\n1000000000\n1000000010\n");

  const ProgramResult quilt = run_cellquilt({"0", "life,seeds"});
  // One neighbourhood, two cells of state 2, with the centres 0, 1 and 2 in turn. Searching for
  // the three lines as one string also checks that they follow each other directly.
  EXPECT_NE(quilt.out.find("\n0000000222\n1000000222\n2000000220\n"), std::string::npos);
  // Three cells of state 2 bring no birth to an empty centre. A transition that leaves the centre
  // as it was gets no line.
  EXPECT_FALSE(has_line(quilt, "0000002220"));
}

// The header shows the list but not the action, so two spellings of one action must give identical
// output from the first byte on.
TEST(Cellquilt, ReadsTheActionLeniently) {
  const std::pair<std::string, std::string> same[] = {
      {"x", "0"}, {"2abc", "2"}, {" 3", "3"}, {"+1", "1"}, {"-0", "0"}, {"", "0"}};
  for (const auto& [lenient, plain] : same) {
    SCOPED_TRACE("action [" + lenient + "]");
    const ProgramResult a = run_cellquilt({lenient, "life,seeds"});
    const ProgramResult b = run_cellquilt({plain, "life,seeds"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
  }
  // The actions do differ on this list, so the comparison above means something.
  EXPECT_NE(run_cellquilt({"0", "life,seeds"}).out, run_cellquilt({"3", "life,seeds"}).out);
}

TEST(Cellquilt, ReportsAWriteErrorAndStops) {
  // The first header line is written before the list is read, so its
  // failure comes first even where the list would be refused.
  for (const char* list : {"life,seeds", "3"}) {
    SCOPED_TRACE(std::string("full disk, list ") + list);
    // Linux refuses all writes to this device with a no-space error, which stands in for a full
    // disk.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ProgramStart start;
    start.stdout_fd = full;
    RunningProgram program = start_program(CELLQUILT_BINARY, {"0", list}, start);
    // The descriptor has to stay open until the program has been started with it; after that the
    // test has no use for its own copy.
    close(full);
    const ProgramResult run = finish_program(program);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.err, "Write error\n");
  }
  {
    SCOPED_TRACE("reader gone, SIGPIPE ignored");
    ProgramStart start;
    // With the default handling, writing to a pipe without a reader would kill the program by
    // signal before it could report status 5.
    start.ignore_sigpipe = true;
    // The eleven-rule table is far larger than a pipe can hold, so the program is still writing
    // when the reader goes away.
    RunningProgram program = start_program(CELLQUILT_BINARY, {"0", ELEVEN_RULES}, start);
    char some[4096];
    // Waiting for the first bytes makes sure that the program has begun its output before the pipe
    // is closed.
    ASSERT_GT(read(program.out_fd, some, sizeof some), 0);
    close(program.out_fd);
    // The number may be reused once closed, so it must not stay in the struct that finish_program
    // gets next.
    program.out_fd = -1;
    const ProgramResult run = finish_program(program);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.err, "Write error\n");
  }
}

// The whole eleven-rule table streamed through a pipe: it completes, its
// lines are well formed, the states 10 and 11 have their own characters,
// and every 4096th line agrees with the plain model.
TEST(Cellquilt, WritesTheElevenRuleTable) {
  RunningProgram program = start_program(CELLQUILT_BINARY, {"0", ELEVEN_RULES});
  const std::string header = "# " + ELEVEN_RULES + "\nMoore\nstates 12\n";
  // Bytes read but not yet checked. Reads from a pipe end anywhere, so a line may arrive in two
  // parts, and so may the header.
  std::string pending;
  bool header_seen = false;
  size_t lines = 0, sampled = 0, colon = 0, semicolon = 0, k = 0, l = 0;
  std::vector<char> chunk(1 << 20);
  ssize_t n;
  while ((n = read(program.out_fd, chunk.data(), chunk.size())) > 0) {
    pending.append(chunk.data(), static_cast<size_t>(n));
    size_t at = 0;
    if (!header_seen) {
      if (pending.size() < header.size()) continue;
      ASSERT_EQ(pending.substr(0, header.size()), header);
      header_seen = true;
      at = header.size();
    }
    // Each transition is ten characters and a line break, so lines are found by stepping 11 bytes.
    // A remainder of up to 10 bytes waits for the next read.
    for (; at + 11 <= pending.size(); at += 11, ++lines) {
      const char* line = pending.data() + at;
      ASSERT_EQ(line[10], '\n') << "line " << lines;
      // States above 9 are written differently by column: the colon and semicolon are looked for
      // as centre and new centre, K and L among the neighbours. The two decoding functions of the
      // model below follow the same split.
      colon += line[0] == ':';
      semicolon += line[9] == ';';
      k += std::count(line + 1, line + 9, 'K');
      l += std::count(line + 1, line + 9, 'L');
      if (lines % 4096 != 0) continue;
      int digits[8];
      for (int d = 0; d < 8; ++d) digits[d] = model_state_of_neighbour_char(line[1 + d]);
      const int centre = model_state_of_centre_char(line[0]);
      // The model's action 0 must match the action given to the program above, and its masks must
      // describe the same rules as ELEVEN_RULES.
      ASSERT_EQ(model_next_state(ELEVEN_RULE_MASKS, 0, centre, digits), model_state_of_centre_char(line[9]))
          << std::string(line, 10);
      ++sampled;
    }
    // Dropping what has been checked keeps memory near the size of one chunk, though the whole
    // table runs to more than a gigabyte.
    pending.erase(0, at);
  }
  const ProgramResult run = finish_program(program);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Bytes left over mean that the output stopped in the middle of a line or of the header.
  EXPECT_TRUE(pending.empty());
  // The checks inside the loop pass trivially if no lines arrive, so these totals prove that there
  // was something to check.
  EXPECT_GT(lines, 100'000'000u);
  EXPECT_GT(sampled, 0u);
  EXPECT_GT(colon, 0u);
  EXPECT_GT(semicolon, 0u);
  EXPECT_GT(k, 0u);
  EXPECT_GT(l, 0u);
}

}  // namespace
