// cellquilt-match as a user runs it: soups and results equal to
// cellquilt-run's, every thread count alike, shards that tally to the
// whole, the Wilson intervals, and every refusal with its status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <sstream>

#include "program.h"
#include "tally.h"

namespace {

// Most tests here use this list. It has no trailing comma, so adding ",seeds" makes a fourth item.
const std::string THREE = "life,B36/S23,B3678/S34678";

ProgramResult run_match(const std::vector<std::string>& args) { return run_program(CELLQUILT_MATCH_BINARY, args); }

// A new directory for one test, removed with its contents when the object goes out of scope, also
// when an ASSERT leaves the test early.
struct Scratch {
  std::string dir;
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/cellquilt-match-test-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir = name;
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Counts the directory's entries, whatever their names, so a leftover temporary file shows up
  // without the test knowing what it is called.
  size_t files() const { return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {})); }
};

// Keeps empty fields, which a results row uses for a rule that never died out or a soup that was
// never decided.
std::vector<std::string> split(const std::string& line, char at) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, at);) fields.push_back(field);
  // getline reports no field after a final separator, so "1,," would give two fields instead of
  // three and the last column would be missing.
  if (!line.empty() && line.back() == at) fields.push_back("");
  return fields;
}

// The rows of a results file, each split into its fields, by column name.
std::vector<std::vector<std::string>> result_rows(const std::string& text, std::vector<std::string>& columns) {
  // The first line that is neither blank nor a # comment fills columns, but only if columns is
  // empty. Pass a fresh vector for each file, or its heading line comes back as a row.
  std::vector<std::vector<std::string>> rows;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (columns.empty()) columns = split(line, ',');
    else rows.push_back(split(line, ','));
  }
  return rows;
}

// Looks a value up by its column's name, so the tests do not depend on column order. An unknown
// name fails the test and gives an empty string; a row shorter than its heading throws from at.
std::string field(const std::vector<std::string>& row, const std::vector<std::string>& columns,
                  const std::string& name) {
  for (size_t k = 0; k < columns.size(); ++k)
    if (columns[k] == name) return row.at(k);
  ADD_FAILURE() << "no column " << name;
  return "";
}

// cellquilt-run's summary as a results row's counts and leader: "empty
// cells_1 ..." and "1", "tie" or "none".
struct RunSummary {
  // Indexed by state: 0 holds the empty cells, k the cells of rule k.
  std::vector<std::string> counts;
  std::string leader;
};

// Reads the first three words of each line. "empty" is followed by its count, and a line that
// starts with a digit holds a state, a word and a count. For the leader, "none," and "a" mark the
// two cases without a winner; otherwise the third word is the state with one character of
// punctuation after it, so "2," gives "2".
RunSummary run_summary(const std::string& err, unsigned rules) {
  RunSummary summary{std::vector<std::string>(rules + 1), ""};
  std::stringstream stream(err);
  for (std::string line; std::getline(stream, line);) {
    std::stringstream words(line);
    std::string first, second, third;
    words >> first >> second >> third;
    if (first == "empty") summary.counts[0] = second;
    else if (first == "leader:") summary.leader = second == "none," ? "none" : second == "a" ? "tie" : third.substr(0, third.size() - 1);
    else if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0])) && second != "generations")
      summary.counts.at(std::stoul(first)) = third;
  }
  return summary;
}

// One setup given to both programs. The options go to each unchanged, while pairs adds --pairs to
// cellquilt-match alone, since cellquilt-run is then given the two rules of a row as its list.
struct RunCase {
  std::string action;
  std::string list;
  std::vector<std::string> options;  // of both programs
  bool pairs;
};

// Plays a range of seeds in one cellquilt-match run, then replays each row as a single
// cellquilt-run with the same seed and options, and compares cell counts, leader and generations.
TEST(Match, SoupsAndResultsEqualCellquiltRunsForEachSeed) {
  const Scratch scratch;
  const RunCase cases[] = {
      {"0", THREE, {"--soup", "128x128"}, false},
      // The soups themselves.
      {"2", THREE + ",seeds", {"--soup", "200x90", "--density", "0.7", "--generations", "0"}, false},
      {"2", "life,B3/S12", {"--soup", "96x64", "--density", "0.35", "--generations", "300"}, false},
      {"1", "life,seeds,B36/S23", {"--soup", "40x30", "--torus", "70x50", "--generations", "200"}, false},
      {"3", THREE, {"--soup", "64x64", "--generations", "400"}, true},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.list + " " + shown_arguments(c.options));
    std::vector<std::string> args = c.options;
    for (const char* a : {"--seeds", "1-5", "--results"}) args.push_back(a);
    args.push_back(scratch.path("results.csv"));
    if (c.pairs) args.push_back("--pairs");
    args.push_back(c.action);
    args.push_back(c.list);
    const ProgramResult matched = run_match(args);
    ASSERT_EQ(matched.status, 0) << matched.err;
    std::vector<std::string> columns;
    const auto rows = result_rows(read_file(scratch.path("results.csv")), columns);
    const std::vector<std::string> items = split(c.list, ',');
    // Pairs are ordered, so left against right and the reverse are separate rows: three rules give
    // 3 * 2 = 6 pairs, and five seeds 30 rows. Without pairs there is one row per seed.
    ASSERT_EQ(rows.size(), c.pairs ? 5 * items.size() * (items.size() - 1) : 5);
    for (const auto& row : rows) {
      const std::string seed = field(row, columns, "seed");
      std::string list = c.list;
      std::vector<std::string> states;  // the list's item of each state, and its column
      for (size_t k = 1; k <= items.size(); ++k) states.push_back(std::to_string(k));
      // names holds the endings of the cells_ columns and states the numbers used in the leader
      // column. They are the same until a pairs row sets them apart.
      std::vector<std::string> names = states;
      if (c.pairs) {
        // For pair "3-1" the replay's list is item 3, then item 1. The counts are under cells_left
        // and cells_right, while the leader is still given by its number in the full list.
        const std::vector<std::string> pair = split(field(row, columns, "pair"), '-');
        list = items[std::stoul(pair[0]) - 1] + "," + items[std::stoul(pair[1]) - 1];
        names = {"left", "right"};
        states = pair;
      }
      SCOPED_TRACE(list + " seed " + seed);
      // The pattern goes to /dev/null because the comparison needs just the summary on standard
      // error.
      std::vector<std::string> run_args = c.options;
      for (const std::string& a : {std::string("--seed"), seed, std::string("-o"), std::string("/dev/null"), c.action, list})
        run_args.push_back(a);
      const ProgramResult run = run_program(CELLQUILT_RUN_BINARY, run_args);
      ASSERT_EQ(run.status, 0) << run.err;
      const RunSummary summary = run_summary(run.err, static_cast<unsigned>(states.size()));
      EXPECT_EQ(field(row, columns, "empty"), summary.counts[0]);
      for (size_t k = 1; k <= states.size(); ++k)
        EXPECT_EQ(field(row, columns, "cells_" + names.at(k - 1)), summary.counts[k]) << "state " << k;
      // The replay numbers its rules from 1 within its own list. With pair "3-1", its leader 1 is
      // rule 3 in the results row; "none" and "tie" pass through unchanged.
      const std::string leader = summary.leader == "none" || summary.leader == "tie"
                                     ? summary.leader : states.at(std::stoul(summary.leader) - 1);
      EXPECT_EQ(field(row, columns, "leader"), leader);
      // A case without --generations must report the default of 1000.
      const auto given = std::find(c.options.begin(), c.options.end(), "--generations");
      EXPECT_EQ(field(row, columns, "generations"), given == c.options.end() ? "1000" : *(given + 1));
    }
  }
}

// Deaths and decisions come from every generation's census; a soup run to
// its decision ends there with the same decision, deaths and leader.
TEST(Match, UntilDecidedEndsEachSoupAtItsDecision) {
  const Scratch scratch;
  // The same forty soups are run twice, once to the full 500 generations and once with
  // --until-decided, and then compared row by row.
  const std::string full = scratch.path("full.csv"), early = scratch.path("early.csv");
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"--results", full},
                                               std::vector<std::string>{"--results", early, "--until-decided"}}) {
    std::vector<std::string> args = {"--soup", "24x24", "--seeds", "1-40", "--generations", "500", "--density", "0.2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("2");
    args.push_back(THREE);
    const ProgramResult result = run_match(args);
    ASSERT_EQ(result.status, 0) << result.err;
  }
  std::vector<std::string> columns, early_columns;
  const auto full_rows = result_rows(read_file(full), columns);
  const auto early_rows = result_rows(read_file(early), early_columns);
  ASSERT_EQ(full_rows.size(), 40u);
  ASSERT_EQ(early_rows.size(), 40u);
  unsigned decided = 0, deaths = 0;
  for (size_t r = 0; r < 40; ++r) {
    SCOPED_TRACE("seed " + full_rows[r][0]);
    const auto &a = full_rows[r], &b = early_rows[r];
    EXPECT_EQ(field(a, columns, "seed"), field(b, columns, "seed"));
    const std::string at = field(a, columns, "decided_at");
    EXPECT_EQ(at, field(b, columns, "decided_at"));
    // An empty decided_at means the soup was still open at the end, so the early run must also
    // have gone the full 500 generations.
    EXPECT_EQ(field(b, columns, "generations"), at.empty() ? "500" : at);
    EXPECT_EQ(field(a, columns, "generations"), "500");
    // Deaths are counted from the full run, for the check at the end that the soups had some.
    for (const char* died : {"died_1", "died_2", "died_3"}) {
      deaths += !field(a, columns, died).empty();
      // A rule that died out after the decision did so in the full run only.
      if (!field(b, columns, died).empty()) {
        EXPECT_EQ(field(a, columns, died), field(b, columns, died)) << died;
      }
    }
    if (!at.empty()) {
      ++decided;
      // At the decision at most one of the three rules still has cells. None is possible too, when
      // the last ones die out in the same generation.
      unsigned live = 0;
      for (const char* cells : {"cells_1", "cells_2", "cells_3"}) live += field(b, columns, cells) != "0";
      EXPECT_LE(live, 1u);
      // The leader can change after the decision only to none.
      if (field(a, columns, "leader") != "none") {
        EXPECT_EQ(field(a, columns, "leader"), field(b, columns, "leader"));
      }
      // The decision is the last death but one, or the soup started so.
      std::vector<uint64_t> died;
      for (const char* d : {"died_1", "died_2", "died_3"})
        if (!field(b, columns, d).empty()) died.push_back(std::stoull(field(b, columns, d)));
      // With three rules a decision takes two deaths. This also guards the read of died[1] below.
      ASSERT_GE(died.size(), 2u);
      // Once sorted, died[1] is the second death, which leaves one rule at most. Deaths at 120 and
      // 40 give a decision at 120, and so do deaths at 40, 120 and 120.
      std::sort(died.begin(), died.end());
      EXPECT_EQ(std::to_string(died[1]), at);
    }
  }
  // The case must hold both kinds of soup to test anything.
  EXPECT_GT(decided, 0u);
  // If every soup were decided, the branch for undecided ones would go untested.
  EXPECT_LT(decided, 40u);
  EXPECT_GT(deaths, decided);
}

// The first run of each setup, on one thread, is the reference for the others. The setups cover
// many soups, pairs that stop early, and fewer soups than threads.
TEST(Match, ResultsAreByteIdenticalForEveryThreadCount) {
  const Scratch scratch;
  const std::vector<std::vector<std::string>> runs = {
      {"--soup", "64x48", "--seeds", "3-40", "--generations", "300", "2", THREE},
      {"--soup", "48x48", "--seeds", "1-12", "--generations", "300", "--pairs", "--until-decided", "3", THREE},
      // Fewer soups than threads: each soup on several.
      {"--soup", "200x130", "--seeds", "7-8", "--generations", "200", "0", THREE + ",seeds"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(shown_arguments(run));
    std::string first;
    // The empty string stands for leaving --threads out, so the program picks the number itself.
    for (const char* threads : {"1", "2", ""}) {
      std::vector<std::string> args = run;
      // Options are put in front because the action and the list end each command line. Each run
      // overwrites the same two files, so they must be read before the next one.
      args.insert(args.begin(), {"--results", scratch.path("r.csv"), "--summary", scratch.path("s.csv")});
      if (*threads) args.insert(args.begin(), {"--threads", threads});
      const ProgramResult result = run_match(args);
      ASSERT_EQ(result.status, 0) << result.err;
      // Joined into one string, so a difference in either file fails the comparison.
      const std::string both = read_file(scratch.path("r.csv")) + read_file(scratch.path("s.csv"));
      if (first.empty()) first = both;
      EXPECT_EQ(both, first) << "threads " << (*threads ? threads : "all");
    }
  }
}

// The results and summary of shards, tallied in any order, are those of
// one run over all their seeds.
TEST(Match, ShardsTallyToTheWhole) {
  const Scratch scratch;
  for (bool pairs : {false, true}) {
    SCOPED_TRACE(pairs ? "pairs" : "melee");
    // ASSERT needs a function that returns void, and here it leaves just the lambda: after a
    // failed run the test goes on and the later comparisons fail as well.
    const auto run = [&](const std::string& seeds, const std::string& name) {
      std::vector<std::string> args = {"--soup", "48x40", "--generations", "250", "--seeds", seeds, "--results",
                                       scratch.path(name)};
      if (pairs) args.push_back("--pairs");
      args.push_back("2");
      args.push_back(THREE);
      const ProgramResult result = run_match(args);
      ASSERT_EQ(result.status, 0) << result.err;
    };
    run("1-30", "whole.csv");
    run("1-30", "whole-again.csv");
    // The reference summary and plot also come from a tally, of the one whole file, so both sides
    // take the same path from results to output.
    const ProgramResult whole = run_match({"--tally", scratch.path("whole.csv"), "--summary", scratch.path("whole-s.csv"),
                                           "--plot", scratch.path("whole.svg")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Shards of 9, 1 and 20 seeds cover 1 to 30 without a gap or an overlap; the middle one tests
    // a range of a single seed.
    run("1-9", "a.csv");
    run("10-10", "b.csv");
    run("11-30", "c.csv");
    // The shards are named out of seed order, so the results can equal the whole run's only if the
    // tally puts the rows back in order.
    const ProgramResult tally = run_match({"--tally", scratch.path("c.csv"), scratch.path("a.csv"), scratch.path("b.csv"),
                                           "--results", scratch.path("t.csv"), "--summary", scratch.path("t-s.csv"),
                                           "--plot", scratch.path("t.svg")});
    ASSERT_EQ(tally.status, 0) << tally.err;
    EXPECT_EQ(read_file(scratch.path("t.csv")), read_file(scratch.path("whole.csv")));
    EXPECT_EQ(read_file(scratch.path("t-s.csv")), read_file(scratch.path("whole-s.csv")));
    EXPECT_EQ(read_file(scratch.path("t.svg")), read_file(scratch.path("whole.svg")));
    // The summary on standard error, after its opening line.
    EXPECT_EQ(tally.err.substr(tally.err.find('\n')), whole.err.substr(whole.err.find('\n')));
    // Two equal plots could both be empty, so this checks that the file starts as an SVG.
    EXPECT_EQ(read_file(scratch.path("whole.svg")).rfind("<svg ", 0), 0u);
  }
}

// Runs the shards as separate processes at the same time, then tallies them and compares with one
// run over seeds 1 to 100.
TEST(Match, GnuParallelShardsTallyToOneRun) {
  const std::string parallel = find_program("parallel");
  if (parallel.empty()) GTEST_SKIP() << "GNU parallel is missing (Debian's parallel; ./scripts/test installs it)";
  const Scratch scratch;
  const std::string match = CELLQUILT_MATCH_BINARY;
  const std::string settings = "--soup 64x64 --generations 300 2 " + THREE;
  // The README's split: four shards of 25 seeds, one thread each.
  const std::string script = "cd " + scratch.dir + " && seq 1 25 100 | " + parallel + " -j 4 '" + match +
                             " --threads 1 --seeds {}-$(({} + 24)) --results shard-{}.csv " + settings + " 2>/dev/null' && " +
                             match + " --tally shard-*.csv --summary tally.csv --results all.csv 2>/dev/null && " + match +
                             " --seeds 1-100 --summary one.csv --results one-results.csv " + settings + " 2>/dev/null";
  // The shell is needed for the pipe, the arithmetic and the shard-*.csv pattern. seq gives 1, 26,
  // 51 and 76, and each start becomes a range, such as 76-100. The steps are joined by &&, so a
  // failed one shows in the status.
  const ProgramResult result = run_program("/bin/sh", {"-c", script});
  ASSERT_EQ(result.status, 0) << result.err;
  // The last start is 76, so this file shows that the split reached the final shard.
  EXPECT_TRUE(std::filesystem::exists(scratch.path("shard-76.csv")));
  EXPECT_EQ(read_file(scratch.path("tally.csv")), read_file(scratch.path("one.csv")));
  EXPECT_EQ(read_file(scratch.path("all.csv")), read_file(scratch.path("one-results.csv")));
}

// Against values worked by hand from the Wilson score interval with z =
// 1.959964: centre (p + z²/2n) / (1 + z²/n), half width z / (1 + z²/n) *
// sqrt(p(1 - p)/n + z²/4n²).
TEST(Match, WilsonIntervalsAgreeWithHandWorkedValues) {
  struct Case {
    uint64_t wins, trials;
    double low, high;
  };
  // For 0 of 10, z² is 3.841459 and 1 + z²/n is 1.384146. Centre and half width are then both
  // 0.138766, which gives 0 and 0.277533.
  const Case cases[] = {
      {0, 10, 0.0, 0.277533},    {5, 10, 0.236593, 0.763407}, {8, 10, 0.490162, 0.943318},
      {10, 10, 0.722467, 1.0},   {1, 1, 0.206549, 1.0},       {50, 100, 0.403832, 0.596168},
      {612, 1000, 0.581424, 0.641719},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wins) + " of " + std::to_string(c.trials));
    const Interval interval = wilson_interval(c.wins, c.trials);
    // The table is rounded to six decimals, so a closer tolerance would fail on the rounding
    // alone.
    EXPECT_NEAR(interval.low, c.low, 1e-6);
    EXPECT_NEAR(interval.high, c.high, 1e-6);
  }
  // With no trials the formula would divide by zero. The interval must then be the whole range
  // from 0 to 1, exactly.
  const Interval none = wilson_interval(0, 0);
  EXPECT_EQ(none.low, 0.0);
  EXPECT_EQ(none.high, 1.0);
}

// Here err is compared as a prefix, because some messages go on with text that the case leaves
// out.
struct RefusalCase {
  std::vector<std::string> args;
  int status;
  std::string err;  // the start of standard error's one line
};

TEST(Match, RefusesBadInputWithOneLineAndItsStatus) {
  const Scratch scratch;
  // Two sound results files with separate seeds but different densities. Tallied together they can
  // be refused for their settings alone, not for a repeated seed.
  const std::string good = scratch.path("good.csv"), other = scratch.path("other.csv");
  ASSERT_EQ(run_match({"--soup", "16x16", "--seeds", "1-3", "--results", good, "0", "life,seeds"}).status, 0);
  ASSERT_EQ(run_match({"--soup", "16x16", "--seeds", "4-5", "--density", "0.4", "--results", other, "0", "life,seeds"}).status, 0);
  write_file(scratch.path("not.csv"), "seed,leader\n1,1\n");
  std::string broken = read_file(good);
  broken.replace(broken.rfind(',', broken.size() - 2) + 1, std::string::npos, "x\n");
  write_file(scratch.path("broken.csv"), broken);
  const std::string out = scratch.path("out.csv");
  const RefusalCase cases[] = {
      {{"--bogus", "0", "life"}, 8, "cellquilt-match: unknown option --bogus"},
      {{"--seeds", "5-2", "0", "life"}, 8, "cellquilt-match: --seeds: '5-2' is not a seed or a range"},
      {{"--seeds", "x", "0", "life"}, 8, "cellquilt-match: --seeds: 'x' is not"},
      {{"--seeds", "0-18446744073709551615", "0", "life"}, 8, "cellquilt-match: --seeds: more than 100000000 soups"},
      {{"--soup", "0x4", "0", "life"}, 8, "cellquilt-match: --soup: '0x4' is not WxH"},
      {{"--density", "1.5", "0", "life"}, 8, "cellquilt-match: --density: '1.5' is not a number from 0 to 1"},
      {{"--threads", "0", "0", "life"}, 8, "cellquilt-match: --threads: '0' is not a number from 1 to 1024"},
      {{"--soup", "64x64", "--torus", "32x32", "0", "life"}, 8, "cellquilt-match: the 64x64 soup does not fit the 32x32 torus"},
      {{"--soup", "2000000000x2000000000", "--seeds", "1-3", "0", "life"}, 11, "cellquilt-match: 3 soups at once, each a"},
      {{"--pairs", "0", "life"}, 8, "cellquilt-match: --pairs needs a list of two rules or more"},
      {{"--results", out, "--plot", out, "0", "life"}, 8, "cellquilt-match: --plot and --results name one file"},
      {{"--results"}, 8, "cellquilt-match: option --results needs a value"},
      {{"--pairs=1", "0", "life"}, 8, "cellquilt-match: option --pairs takes no value"},
      {{"--tally"}, 8, "cellquilt-match: --tally needs one results file or more"},
      {{"--tally", "--seeds", "1-2", good}, 8, "cellquilt-match: --tally takes its settings from the files, not --seeds"},
      {{"--results", "/nonexistent/r.csv", "0", "life"}, 5, "cellquilt-match: /nonexistent/r.csv: "},
      {{"--results", "/dev/full", "--soup", "8x8", "--seeds", "1-2", "0", "life"}, 5, "cellquilt-match: /dev/full: No space left"},
      {{"0", "life", "extra"}, 1, "USAGE: cellquilt-match"},
      {{"4", "life"}, 4, "Wrong mode"},
      {{"0", "life,life,life,life,life,life,life,life,life,life,life,life"}, 3, "Too many rules"},
      {{"--tally", scratch.path("missing.csv")}, 9, "cellquilt-match: " + scratch.path("missing.csv") + ": No such file"},
      {{"--tally", scratch.path("not.csv")}, 10, "cellquilt-match: " + scratch.path("not.csv") + ":1: not a results file"},
      {{"--tally", scratch.path("broken.csv")}, 10, "cellquilt-match: " + scratch.path("broken.csv") + ":13: a row that no run"},
      {{"--tally", good, other}, 10, "cellquilt-match: " + other + ":6: settings differ from those of " + good},
      {{"--tally", good, scratch.path("broken.csv"), good}, 10, "cellquilt-match: " + scratch.path("broken.csv") + ":13:"},
      {{"--tally", good, good}, 10, "cellquilt-match: " + good + ":11: seed 1 appears again (first at " + good + ":11)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(shown_arguments(c.args));
    // Adds a summary file to most cases, so that a refused run has an output it could wrongly
    // leave behind. Usage errors, cases that start with --results and the list of twelve rules run
    // as they stand.
    std::vector<std::string> args = c.args;
    // A refused run leaves no output file and no temporary file.
    if (c.status != 1 && c.args[0] != "--results" && c.args.back() != "life,life,life,life,life,life,life,life,life,life,life,life")
      args.insert(args.begin(), {"--summary", out});
    // Counted before each run because the directory already holds the input files made above.
    const size_t files = scratch.files();
    const ProgramResult result = run_match(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    if (c.status != 1) {
      // The usage text runs over several lines, so status 1 is exempt from the one-line rule.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(scratch.files(), files);
  }
  // The rules list is refused as cellquilt-run refuses it, in its words.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"0", "life,3"}, {"x", "B0"}, {"0", ""}}) {
    // Both programs get the same arguments, so the expected text need not be repeated here and the
    // two cannot drift apart unnoticed.
    const ProgramResult run = run_program(CELLQUILT_RUN_BINARY, args);
    const ProgramResult match = run_match(args);
    EXPECT_EQ(match.status, run.status);
    EXPECT_EQ(match.err, run.err);
  }
}

// A thread that cannot start means fewer threads of soups, with the same
// results; an allocation that fails means the same results, or "Out of
// memory" and status 7 with no output file left, not even a temporary one.
TEST(Match, ThreadsAndMemoryThatCannotBeHad) {
  const Scratch scratch;
  const std::string results = scratch.path("r.csv"), summary = scratch.path("s.csv");
  const std::vector<std::string> args = {"--threads", "4", "--soup", "40x40", "--seeds", "1-6", "--generations", "30",
                                         "--results", results, "--summary", summary, "--pairs", "2", THREE};
  // A run without faults gives the reference for both halves of the test.
  ASSERT_EQ(run_match(args).status, 0);
  const std::string reference = read_file(results) + read_file(summary);
  // With 0 every pthread_create fails, so the program's first thread has to play all the soups.
  // With 1 and 3 some threads start before the failures begin.
  for (const char* after : {"0", "1", "3"}) {
    SCOPED_TRACE(std::string("threads failing after ") + after);
    const ProgramResult run =
        run_program(CELLQUILT_MATCH_BINARY, args, with_faults({std::string("CELLQUILT_FAIL_THREADS_AFTER=") + after}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(results) + read_file(summary), reference);
  }

  // The skip ends the test here, after the thread checks above have run and counted.
  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer allocates past the fault library";
  char count_path[] = "/tmp/cellquilt-test-allocations-XXXXXX";
  // mkstemp creates the file and opens it. Just its name is needed, for the fault library to write
  // the count to.
  close(mkstemp(count_path));
  const ProgramResult counted =
      run_program(CELLQUILT_MATCH_BINARY, args, with_faults({std::string("CELLQUILT_COUNT_ALLOCATIONS=") + count_path}));
  ASSERT_EQ(counted.status, 0) << counted.err;
  long allocations = 0;
  std::ifstream(count_path) >> allocations;
  unlink(count_path);
  ASSERT_GT(allocations, 0);
  int refused = 0;
  // Tries about 200 points spread over the run: 1000 allocations give steps of 5. The lower bound
  // of 1 keeps the loop moving when there are fewer than 200.
  for (long n = 0; n < allocations; n += std::max(1L, allocations / 200)) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " fails");
    // Starts from an empty directory, so files from the run before can neither pass as this run's
    // results nor count as leftovers.
    std::filesystem::remove_all(scratch.dir);
    std::filesystem::create_directory(scratch.dir);
    const ProgramResult run =
        run_program(CELLQUILT_MATCH_BINARY, args, with_faults({"CELLQUILT_FAIL_ALLOCATION=" + std::to_string(n)}));
    // Getting through a failed allocation is allowed, but the results must then be the same to the
    // byte.
    if (run.status == 0) {
      ASSERT_EQ(read_file(results) + read_file(summary), reference);
    } else {
      ASSERT_EQ(run.status, 7) << run.err;
      ASSERT_EQ(run.err, "Out of memory\n");
      // The directory was empty before the run, so any entry now was left behind by it.
      EXPECT_EQ(scratch.files(), 0u);
      ++refused;
    }
  }
  // If no run was refused, the failures never reached an allocation that matters and the checks
  // for status 7 tested nothing.
  EXPECT_GT(refused, 0);
}

}  // namespace
