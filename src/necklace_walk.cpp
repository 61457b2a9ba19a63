#include "necklace_walk.h"

// The longest prefix that is a prenecklace is kept and its period repeated
// from the first digit that breaks it: that is the smallest prenecklace at
// or after the index (any string between would keep the breaking digit),
// and the walk's own steps lead from a prenecklace to the next necklace.
bool start_necklace_walk_at(NecklaceWalk& walk, uint32_t index, unsigned state_count,
                            const RuleList& rules) {
  NeighbourDigits digits = decode_neighbourhood(index, state_count);
  unsigned period = 1;
  for (unsigned j = 1; j < NEIGHBOURS; ++j) {
    if (digits.d[j] < digits.d[j - period]) {
      for (unsigned k = j; k < NEIGHBOURS; ++k) digits.d[k] = digits.d[k - period];
      break;
    }
    if (digits.d[j] > digits.d[j - period]) period = j + 1;
  }
  walk.state_count = state_count;
  walk.digits = digits;
  for (unsigned k = 0; k < NEIGHBOURS; ++k) walk.chars[k] = neighbour_char(digits.d[k]);
  walk.census = count_neighbours(digits, rules);
  return NEIGHBOURS % period == 0 || next_necklace(walk, rules);
}

namespace {

void set_digit(NecklaceWalk& walk, const RuleList& rules, unsigned position, uint8_t state) {
  const uint8_t old = walk.digits.d[position];
  if (old == state) return;
  walk.digits.d[position] = state;
  walk.chars[position] = neighbour_char(state);
  move_neighbour(walk.census, rules, old, state);
}

}  // namespace

// Fredricksen-Kessler-Maiorana: the prenecklaces come in lexicographic order
// by raising the last digit that can be raised, to position p (1-based), and
// repeating the first p digits after it; the result is a necklace exactly
// when p divides the length. Each step rewrites a suffix whose length is
// constant on average, and the census follows each rewritten digit, so a
// necklace costs amortised constant time.
bool next_necklace(NecklaceWalk& walk, const RuleList& rules) {
  const uint8_t top = static_cast<uint8_t>(walk.state_count - 1);
  for (;;) {
    unsigned p = NEIGHBOURS;
    while (p > 0 && walk.digits.d[p - 1] == top) --p;
    if (p == 0) return false;
    set_digit(walk, rules, p - 1, static_cast<uint8_t>(walk.digits.d[p - 1] + 1));
    for (unsigned j = p; j < NEIGHBOURS; ++j) set_digit(walk, rules, j, walk.digits.d[j - p]);
    if (NEIGHBOURS % p == 0) return true;
  }
}
