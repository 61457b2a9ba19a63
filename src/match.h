// A run of cellquilt-match: many soups of one quilt, or of every ordered
// pair of its rules, one soup per thread, and how often each rule wins; or
// the tally of results files written by such runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"

struct MatchOptions {
  std::string action_text;
  std::string list_text;
  uint32_t soup_width = 256;
  uint32_t soup_height = 256;
  bool torus_given = false;
  uint32_t torus_width = 0;
  uint32_t torus_height = 0;
  double density = 0.5;
  uint64_t generations = 1000;
  uint64_t first_seed = 1;
  uint64_t last_seed = 100;
  bool pairs = false;
  bool until_decided = false;
  unsigned threads = 0;  // 0: every usable core
  std::string results_path;
  std::string summary_path;
  std::string plot_path;
  std::vector<std::string> tally_paths;  // --tally: these files, no soups
  bool tally = false;
};

// The whole run; TABLE_WRITTEN when every output is written.
Ending run_match(const MatchOptions& options);
