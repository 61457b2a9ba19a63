// A second, deliberately plain reading of the combined rule, written apart
// from the generator: count the neighbours of each state, ask every rule,
// then settle births by the collision action. Used to check tables line by
// line.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

struct ModelRule {
  unsigned birth;     // bit n: born with exactly n neighbours of its state
  unsigned survival;  // bit n: survives with exactly n neighbours of its state
};

// The state a cell in state `centre` takes next, among the neighbours
// `neighbours` (d1 to d8), under rules numbered from 1.
inline int model_next_state(const std::vector<ModelRule>& rules, int action, int centre,
                            const int neighbours[8]) {
  const int rule_count = static_cast<int>(rules.size());
  std::array<int, 16> count{};
  for (int k = 0; k < 8; ++k) count[neighbours[k]]++;

  int births = 0;
  int leftmost = 0;
  for (int rule = rule_count; rule >= 1; --rule) {
    if (rules[rule - 1].birth & (1u << count[rule])) {
      births++;
      leftmost = rule;
    }
  }
  bool newborn;
  if (action == 0 || action == 1) {
    newborn = births == 1;
  } else {
    newborn = births >= 1;
  }

  if (centre == 0) return newborn ? leftmost : 0;
  const bool survives = rules[centre - 1].survival & (1u << count[centre]);
  const bool other_newborn = newborn && leftmost != centre;
  const bool new_has_priority = action == 1 || action == 3;
  if (survives) return new_has_priority && other_newborn ? leftmost : centre;
  return other_newborn ? leftmost : 0;
}

// Golly's neighbour order, N to NW, which the model takes as d1 to d8.
constexpr int MODEL_DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int MODEL_DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// One generation of the model on the torus a grid spans: any grid with a
// width, a height and at(x, y).
template <typename Grid>
Grid model_generation(const Grid& now, const std::vector<ModelRule>& rules, int action) {
  using X = std::remove_cv_t<decltype(now.width)>;
  using Y = std::remove_cv_t<decltype(now.height)>;
  Grid next = now;
  const int64_t width = now.width, height = now.height;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      int neighbours[8];
      for (int k = 0; k < 8; ++k)
        neighbours[k] = now.at(static_cast<X>((x + MODEL_DX[k] + width) % width),
                               static_cast<Y>((y + MODEL_DY[k] + height) % height));
      next.at(static_cast<X>(x), static_cast<Y>(y)) = static_cast<std::remove_reference_t<decltype(next.at(0, 0))>>(
          model_next_state(rules, action, now.at(static_cast<X>(x), static_cast<Y>(y)), neighbours));
    }
  return next;
}

// The character of a state in a table line, as centre and as neighbour.
inline int model_state_of_centre_char(char c) { return c - '0'; }
inline int model_state_of_neighbour_char(char c) {
  if (c == 'K') return 10;
  if (c == 'L') return 11;
  return c - '0';
}
