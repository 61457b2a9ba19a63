// The results of many soups and what they add up to: the rows of a results
// file, written and read back, the win rates with their Wilson intervals,
// and the summary as text, as CSV and as an SVG chart.
//
// A results file opens with `#` lines holding every setting that decides
// its rows, then a header naming the columns, then one row per soup. Files
// whose `#` lines and header are equal hold rows of one experiment, so
// runs split by seed add up to the run over all their seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "tiles.h"

// A generation that never came: a rule that never died out, a soup never
// decided.
constexpr uint64_t NEVER = UINT64_MAX;
// The leader of a soup whose most live cells are shared by several rules.
constexpr unsigned LEADER_TIE = 255;

// One soup: the quilt of the whole list in melee, or the two-rule quilt of
// items `left` and `right` (from 1) in a round robin. States are those of
// the soup's own quilt; the leader is an item of the list, 0 for none.
struct SoupResult {
  unsigned left = 0;
  unsigned right = 0;
  uint64_t seed = 0;
  uint64_t generations = 0;  // run
  uint64_t decided_at = NEVER;
  unsigned leader = 0;
  uint64_t died[MAX_RULES];  // per state of the soup's quilt
  StateCounts counts;
};

// What the rows depend on besides their seeds, as the `#` lines say it.
struct MatchSettings {
  std::string list_text;
  std::vector<std::string> items;
  unsigned action = 0;
  uint32_t soup_width = 0, soup_height = 0, torus_width = 0, torus_height = 0;
  double density = 0;
  uint64_t generations = 0;
  bool pairs = false;
  bool until_decided = false;
};

// The rows of a run come in this order, whatever the threads did.
bool comes_before(const SoupResult& a, const SoupResult& b);

// The `#` lines and the header.
std::string results_header(const MatchSettings& settings);
bool write_result_row(Output& out, const SoupResult& row, const MatchSettings& settings);

// A results file's rows, with the line of each; false with `error` set to
// "LINE: why" when the text is no results file.
struct ResultsFile {
  std::string header;  // the `#` lines and the column header, as read
  MatchSettings settings;
  std::vector<SoupResult> rows;
  std::vector<uint64_t> lines;
};
bool read_results(const std::string& text, ResultsFile& file, std::string& error);

// The 95% Wilson score interval of `wins` in `trials`; 0 to 1 for none.
struct Interval {
  double low = 0;
  double high = 1;
};
Interval wilson_interval(uint64_t wins, uint64_t trials);

struct RuleTally {
  uint64_t soups = 0;
  uint64_t wins = 0;
  uint64_t died = 0;
  double share = 0;  // the sum of final shares of the live cells
};

struct Tally {
  uint64_t soups = 0;
  uint64_t ties = 0;
  uint64_t none = 0;
  RuleTally overall[MAX_RULES];
  RuleTally against[MAX_RULES][MAX_RULES];  // in a round robin: row item against column item
};

// Rows in comes_before order, so that every sum of shares is made in one
// order and the summary of a tally is the single run's to the last digit.
Tally tally_rows(const std::vector<SoupResult>& rows, const MatchSettings& settings);

std::string summary_text(const Tally& tally, const MatchSettings& settings);
bool write_summary_csv(Output& out, const Tally& tally, const MatchSettings& settings);
// Melee: the win rates and their intervals as bars in the rules' @COLORS;
// round robin: the matrix of win rates as a heat map, each rate written in
// its square.
bool write_summary_plot(Output& out, const Tally& tally, const MatchSettings& settings);
