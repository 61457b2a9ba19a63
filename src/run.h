// A run of cellquilt-run: the starting field, the generations, and every
// output, from options already read.
#pragma once

#include <cstdint>
#include <string>

#include "arguments.h"

struct RunOptions {
  std::string action_text;
  std::string list_text;
  std::string pattern_path;  // empty: a soup
  uint32_t soup_width = 256;
  uint32_t soup_height = 256;
  bool soup_given = false;
  double density = 0.5;
  uint64_t seed = 1;
  bool torus_given = false;
  uint32_t torus_width = 0;
  uint32_t torus_height = 0;
  bool plane = false;
  uint64_t generations = 1000;
  std::string out_path;  // empty: standard output
  // Empty: Quilt, or for a quilt of one rule that rule in Golly's notation.
  std::string rule_name;
  bool embed_rule = false;
  std::string census_path;
  std::string png_path;
  unsigned scale = 1;
  std::string plot_path;
  std::string gif_path;
  uint64_t every = 1;  // a frame every this many generations
  bool every_given = false;
  // On the plane, the cells the frames cover, in the pattern's coordinates
  // (those of #CXRLE Pos); otherwise generation 0's live box and a margin.
  bool gif_box_given = false;
  int64_t gif_x = 0, gif_y = 0;
  uint32_t gif_width = 0, gif_height = 0;
  unsigned threads = 0;  // 0: every usable core
};

// The whole run; TABLE_WRITTEN when every output is written.
Ending run_quilt(const RunOptions& options);
