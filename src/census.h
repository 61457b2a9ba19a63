// The census of a run: cells per state per generation, as CSV and as an
// SVG chart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "field.h"
#include "output.h"

// The items of a rules list as given, for the columns and the legend.
std::vector<std::string> rule_items(std::string_view list_text);

// `generation,empty,` then one column per item, each quoted as CSV needs.
bool write_census_header(Output& out, const std::vector<std::string>& items);
bool write_census_row(Output& out, uint64_t generation, const StateCounts& counts, unsigned rule_count);

// The counts kept for the chart: every generation while few, then every
// second, fourth ... so that the kept samples stay bounded however long
// the run, and the same for any thread count.
struct CensusHistory {
  unsigned rule_count = 0;
  uint64_t cells = 0;  // of the whole field, for the vertical axis on a torus
  uint64_t stride = 1;
  std::vector<uint64_t> generations;
  std::vector<StateCounts> samples;
  StateCounts last;  // of the last generation recorded, always shown
  uint64_t last_generation = 0;
};

void record_census(CensusHistory& history, uint64_t generation, const StateCounts& counts);

// One line per rule in its @COLORS colour, axes with labelled ticks
// (generation, cells), and a legend of the items; readable in a browser.
bool write_census_plot(Output& out, const CensusHistory& history, const std::vector<std::string>& items);
