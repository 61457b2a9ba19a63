// What several tests share: the eleven-rule list and its masks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "model.h"

// The mask with bit n set for each n.
constexpr uint32_t bits(std::initializer_list<unsigned> ns) {
  uint32_t mask = 0;
  for (unsigned n : ns) mask |= 1u << n;
  return mask;
}

// Eleven rules, the most a table combines: states 10 and 11 take part.
inline const std::string ELEVEN_RULES =
    "life,seeds,23/36,B1,B12S5,B36/S23,B2/S,B3678/S34678,B35678/S5678,B368/S245,B34/S34";

// The same rules as masks, read by hand.
inline const std::vector<ModelRule> ELEVEN_RULE_MASKS = {
    {bits({3}), bits({2, 3})},
    {bits({2}), 0},
    {bits({3, 6}), bits({2, 3})},
    {bits({1}), 0},
    {bits({1, 2}), bits({5})},
    {bits({3, 6}), bits({2, 3})},
    {bits({2}), 0},
    {bits({3, 6, 7, 8}), bits({3, 4, 6, 7, 8})},
    {bits({3, 5, 6, 7, 8}), bits({5, 6, 7, 8})},
    {bits({3, 6, 8}), bits({2, 4, 5})},
    {bits({3, 4}), bits({3, 4})},
};
