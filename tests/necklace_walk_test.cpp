/*
 * Checks the walk over necklaces, the neighbourhoods whose index is the smallest of their eight
 * cyclic shifts, against a plain search through the indexes. A walk is first placed by
 * start_necklace_walk_at, then moved on by next_necklace, and carries its digits, census and
 * characters along. The tests compare that carried state with values worked out afresh from the
 * digits, first along a whole walk from 0, then at a start from each index.
 */
#include "necklace_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Encodes every shift again and keeps the least; shift 0 is the index itself. With 2 states, 6 is
// 00000110 and its shift by 7 is 00000011, so the result is 3.
uint32_t smallest_shift(uint32_t index, unsigned state_count) {
  const NeighbourDigits digits = decode_neighbourhood(index, state_count);
  uint32_t smallest = index;
  for (unsigned r = 1; r < NEIGHBOURS; ++r) {
    NeighbourDigits shifted;
    for (unsigned k = 0; k < NEIGHBOURS; ++k) shifted.d[k] = digits.d[(k + r) % NEIGHBOURS];
    smallest = std::min(smallest, neighbourhood_index(shifted, state_count));
  }
  return smallest;
}

// Visits exactly the indexes that are the smallest of their eight shifts, in
// increasing order, with the census and the characters of each as a fresh
// count gives them.
TEST(NecklaceWalk, VisitsEverySmallestShiftOnceInIncreasingOrder) {
  const RuleList rules = *parse_rule_list("life,seeds,B1/S8,23/36");
  for (unsigned state_count = 2; state_count <= 5; ++state_count) {
    SCOPED_TRACE("states " + std::to_string(state_count));
    // State 0 has no rule, so state_count states take the first state_count - 1 rules.
    const RuleList used(rules.begin(), rules.begin() + (state_count - 1));
    NecklaceWalk walk;
    ASSERT_TRUE(start_necklace_walk_at(walk, 0, state_count, used));
    const uint32_t end = static_cast<uint32_t>(integer_power(state_count, NEIGHBOURS));
    // Holds the answer of the latest step, checked only when the search finds another necklace, so
    // a walk that stops early fails there.
    bool more = true;
    for (uint32_t index = 0; index < end; ++index) {
      if (smallest_shift(index, state_count) != index) continue;
      ASSERT_TRUE(more) << "walk ended before index " << index;
      ASSERT_EQ(neighbourhood_index(walk.digits, state_count), index);
      const Census fresh = count_neighbours(walk.digits, used);
      for (unsigned s = 0; s < state_count; ++s) EXPECT_EQ(walk.census.count[s], fresh.count[s]);
      EXPECT_EQ(walk.census.born, fresh.born);
      EXPECT_EQ(walk.census.survives, fresh.survives);
      for (unsigned k = 0; k < NEIGHBOURS; ++k)
        EXPECT_EQ(walk.chars[k], neighbour_char(walk.digits.d[k]));
      more = next_necklace(walk, used);
    }
    // The last index has the highest state in all eight places and is its own only shift, so the
    // step from it must report the end.
    EXPECT_FALSE(more) << "walk went past the last necklace";
  }
}

// The walk can start anywhere, as each range of a table does: at the first
// necklace at or after any index.
TEST(NecklaceWalk, StartsAtTheFirstNecklaceAtOrAfterAnyIndex) {
  const RuleList rules = *parse_rule_list("life,seeds,B1/S8");
  for (unsigned state_count = 2; state_count <= 4; ++state_count) {
    const RuleList used(rules.begin(), rules.begin() + (state_count - 1));
    const uint32_t end = static_cast<uint32_t>(integer_power(state_count, NEIGHBOURS));
    // Every necklace, from one walk over them all.
    std::vector<uint32_t> necklaces;
    NecklaceWalk walk;
    ASSERT_TRUE(start_necklace_walk_at(walk, 0, state_count, used));
    // The start already stands on a necklace, so it is recorded before the first step.
    do necklaces.push_back(neighbourhood_index(walk.digits, state_count));
    while (next_necklace(walk, used));

    for (uint32_t index = 0; index < end; ++index) {
      // The binary search relies on the walk's increasing order. With 2 states the necklaces begin
      // 0, 1, 3, 5, so a start at index 4 must land on 5.
      auto first = std::lower_bound(necklaces.begin(), necklaces.end(), index);
      NecklaceWalk from;
      const bool found = start_necklace_walk_at(from, index, state_count, used);
      ASSERT_EQ(found, first != necklaces.end()) << "states " << state_count << " index " << index;
      if (!found) continue;
      ASSERT_EQ(neighbourhood_index(from.digits, state_count), *first)
          << "states " << state_count << " index " << index;
      // No step has been taken here: the census and characters must be right from the start alone.
      const Census fresh = count_neighbours(from.digits, used);
      ASSERT_EQ(from.census.born, fresh.born);
      ASSERT_EQ(from.census.survives, fresh.survives);
      for (unsigned k = 0; k < NEIGHBOURS; ++k) ASSERT_EQ(from.chars[k], neighbour_char(from.digits.d[k]));
    }
  }
}

}  // namespace
