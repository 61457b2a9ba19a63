// Writes the census of ROWS generations of an eleven-rule run to standard
// output, counts of the size a 512x512 torus gives: what --census costs a
// run. With `strings`, the same rows made the plain way, a std::string per
// number and per row, for comparison.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "census.h"

namespace {

constexpr unsigned RULES = 11;

StateCounts counts_at(uint64_t generation) {
  StateCounts counts;
  uint64_t live = 0;
  for (unsigned state = 1; state <= RULES; ++state) {
    counts.counts[state] = 3000 + ((generation * 7919 + state * 104729) & 16383);
    live += counts.counts[state];
  }
  counts.counts[0] = 512 * 512 - live;
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "strings") != 0)) {
    std::fputs("usage: census_rows ROWS [strings]\n", stderr);
    return 1;
  }
  const uint64_t rows = std::strtoull(argv[1], nullptr, 10);
  const bool strings = argc == 3;
  Output out = open_output(STDOUT_FILENO);
  bool ok = write_census_header(out, rule_items("life,seeds,23/36,B12S5,life,seeds,B3S23,B36S23,B2S,B3S12,B34S34"));
  for (uint64_t generation = 0; ok && generation < rows; ++generation) {
    const StateCounts counts = counts_at(generation);
    if (strings) {
      std::string line = std::to_string(generation);
      for (unsigned state = 0; state <= RULES; ++state) line += "," + std::to_string(counts.counts[state]);
      line += "\n";
      ok = output_text(out, line);
    } else {
      ok = write_census_row(out, generation, counts, RULES);
    }
  }
  return ok && output_flush(out) ? 0 : 5;
}
