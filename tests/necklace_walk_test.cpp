#include "necklace_walk.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    const RuleList used(rules.begin(), rules.begin() + (state_count - 1));
    NecklaceWalk walk;
    ASSERT_TRUE(start_necklace_walk_at(walk, 0, state_count, used));
    const uint32_t end = static_cast<uint32_t>(integer_power(state_count, NEIGHBOURS));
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
    EXPECT_FALSE(more) << "walk went past the last necklace";
  }
}

TEST(Neighbourhood, DecodesCountsAndMapsCharacters) {
  const NeighbourDigits zeros = decode_neighbourhood(0, 2);
  const NeighbourDigits ones = decode_neighbourhood(255, 2);
  const NeighbourDigits one = decode_neighbourhood(1, 3);
  const NeighbourDigits twos = decode_neighbourhood(6560, 3);
  for (unsigned k = 0; k < NEIGHBOURS; ++k) {
    EXPECT_EQ(zeros.d[k], 0);
    EXPECT_EQ(ones.d[k], 1);
    EXPECT_EQ(one.d[k], k == 7 ? 1 : 0);
    EXPECT_EQ(twos.d[k], 2);
  }
  const Census census = count_neighbours({{0, 1, 2, 2, 0, 1, 1, 0}}, *parse_rule_list("B3,S2"));
  EXPECT_EQ(census.count[1], 3);
  EXPECT_EQ(census.count[2], 2);
  EXPECT_EQ(census.born, 1u << 1);
  EXPECT_EQ(census.survives, 1u << 2);

  const std::string centres = "0123456789:;";
  const std::string neighbours = "0123456789KL";
  for (unsigned state = 0; state < MAX_STATES; ++state) {
    EXPECT_EQ(centre_char(state), centres[state]);
    EXPECT_EQ(neighbour_char(state), neighbours[state]);
  }
}

}  // namespace
