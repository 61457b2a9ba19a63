/*
 * Checks by worked values how an index becomes eight digits, how these are counted under a rule
 * list, and which characters stand for each state.
 */
#include "neighbourhood.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Neighbourhood, DecodesCountsAndMapsCharacters) {
  const NeighbourDigits zeros = decode_neighbourhood(0, 2);
  const NeighbourDigits ones = decode_neighbourhood(255, 2);
  const NeighbourDigits one = decode_neighbourhood(1, 3);
  // 6560 is 3^8 - 1, the highest index with 3 states.
  const NeighbourDigits twos = decode_neighbourhood(6560, 3);
  for (unsigned k = 0; k < NEIGHBOURS; ++k) {
    EXPECT_EQ(zeros.d[k], 0);
    EXPECT_EQ(ones.d[k], 1);
    EXPECT_EQ(one.d[k], k == 7 ? 1 : 0);
    EXPECT_EQ(twos.d[k], 2);
  }
  // Three 1s meet B3 of rule 1, and two 2s meet S2 of rule 2, hence bits 1 and 2.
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
