// The census of a run: cells per state per generation, as CSV and as an
// SVG chart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tiles.h"
#include "output.h"

// The items of a rules list as given, split at commas and nothing else
// (no trimming), for the columns and the legend.
std::vector<std::string> rule_items(std::string_view list_text);

// A CSV field: quoted, its quotes doubled, when it holds a quote, a comma
// or a line break (which RFC 4180 requires) or starts or ends with a space
// or a tab (which readers that trim unquoted fields would otherwise lose).
void append_csv_field(std::string& line, std::string_view item);

// Text as XML character data that is always well-formed, whatever bytes
// it holds; gives the number of characters shown.
size_t append_xml_text(std::string& svg, std::string_view text);

// `generation,empty,` then one column per item. An item is quoted, its
// quotes doubled, when it holds a quote, a comma or a line break (which
// RFC 4180 requires) or starts or ends with a space or a tab (which readers
// that trim unquoted fields would otherwise lose).
bool write_census_header(Output& out, const std::vector<std::string>& items);
// The generation and the counts of states 0 to rule_count, in decimal.
bool write_census_row(Output& out, uint64_t generation, const StateCounts& counts, unsigned rule_count);

// At most this many samples are kept; when one more is due, every second
// is dropped and the stride doubles, so a long run keeps between half and
// all of them, evenly spaced.
constexpr size_t CENSUS_SAMPLES = 2048;

// The counts kept for the chart: the generations that are multiples of
// the stride, every one while few, then every second, fourth ... so that
// the kept samples stay bounded however long the run; which are kept
// depends on the generations alone, never on timing or threads.
struct CensusHistory {
  unsigned rule_count = 0;
  uint64_t cells = 0;  // of the whole field on a torus, named in the title; 0 on the plane
  uint64_t stride = 1;
  std::vector<uint64_t> generations;
  std::vector<StateCounts> samples;
  StateCounts last;  // of the last generation recorded, always shown
  uint64_t last_generation = 0;
};

// Generations come in increasing order. Allocates only on the first call.
void record_census(CensusHistory& history, uint64_t generation, const StateCounts& counts);

// One line per rule in its @COLORS colour on the empty state's dark
// ground, axes with labelled ticks (generation, cells), and a legend of the
// items; readable in a browser. The empty state is left out.
bool write_census_plot(Output& out, const CensusHistory& history, const std::vector<std::string>& items);
