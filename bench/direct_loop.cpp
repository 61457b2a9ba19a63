// The baseline cellquilt-run is measured against: the same quilt run one
// cell at a time, each cell's next state looked up by walking the rule tree
// that cellquilt-golly gives Golly, with its eight neighbours and then the
// centre. Reads a torus RLE, writes the final torus as RLE.
//
//     direct_loop ACTION RULES-LIST GENERATIONS < start.rle > end.rle
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "arguments.h"
#include "golly_tree.h"
#include "rle.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: direct_loop ACTION RULES-LIST GENERATIONS < start.rle > end.rle\n", stderr);
    return 1;
  }
  const CheckedArguments checked = check_rules_and_action(argv[1], argv[2]);
  if (checked.outcome != Outcome::TABLE_WRITTEN) return report(checked.outcome, "");
  const unsigned rules = static_cast<unsigned>(checked.rules.size());
  const unsigned long generations = std::strtoul(argv[3], nullptr, 10);
  const std::string text(std::istreambuf_iterator<char>(std::cin), {});
  std::string error;
  const std::optional<RlePattern> pattern = parse_rle(text, rules, error);
  if (!pattern || !pattern->torus) {
    std::fprintf(stderr, "direct_loop: a torus pattern is needed: %s\n", error.c_str());
    return 10;
  }
  const uint32_t width = pattern->torus_width, height = pattern->torus_height;
  Tiles start;
  if (!allocate_field(start, rules, width, height, true)) return 7;
  paint_pattern(start, *pattern, width / 2 - pattern->width / 2, height / 2 - pattern->height / 2);
  std::vector<uint8_t> now(size_t{width} * height), next(now.size());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) now[size_t{y} * width + x] = static_cast<uint8_t>(cell_state(start, x, y));

  const RuleTree tree = build_rule_tree(checked.rules, checked.action);
  const size_t stride = tree.state_count + 1;
  const uint32_t root = static_cast<uint32_t>(node_count(tree) - 1);
  // Golly's order: N, NE, E, SE, S, SW, W, NW, then the centre.
  const int dx[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
  const int dy[9] = {-1, -1, 0, 1, 1, 1, 0, -1, 0};
  for (unsigned long g = 0; g < generations; ++g) {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t node = root;
        for (int k = 0; k < 9; ++k) {
          const uint32_t nx = (x + width + dx[k]) % width, ny = (y + height + dy[k]) % height;
          node = tree.nodes[node * stride + 1 + now[size_t{ny} * width + nx]];
        }
        next[size_t{y} * width + x] = static_cast<uint8_t>(node);
      }
    }
    now.swap(next);
  }
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) set_cell(start, x, y, now[size_t{y} * width + x]);
  Output out = open_output(STDOUT_FILENO);
  return write_rle(out, start, "Quilt") && output_flush(out) ? 0 : 5;
}
