/*
 * Fills a rectangle of the field with seeded random cells. fill_soup draws from next_random,
 * gathers live cells into one mask per state, and flush passes each 64-cell word to set_word. A
 * change in the order of draws changes every seed's soup.
 */
#include "soup.h"

#include <cmath>

namespace {
__extension__ typedef unsigned __int128 Wide;
}

uint64_t next_random(SplitMix64& generator) {
  uint64_t z = (generator.state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

bool fill_soup(Tiles& field, uint32_t x, uint32_t y, uint32_t width, uint32_t height, double density,
               uint64_t seed) {
  SplitMix64 generator{seed};
  // Exact in binary floating point for every density from 0 to 1.
  const auto threshold = static_cast<uint64_t>(std::ldexp(density, 53));
  const unsigned rules = field.rule_count;
  // The cells of one word of a row, gathered per state and set at once.
  uint64_t masks[MAX_RULES] = {};
  int64_t word = -1;
  const auto flush = [&](int64_t row) {
    for (unsigned s = 0; s < rules; ++s) {
      if (masks[s] && !set_word(field, word, row, masks[s], s + 1)) return false;
      masks[s] = 0;
    }
    return true;
  };
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t column = 0; column < width; ++column) {
      if ((next_random(generator) >> 11) >= threshold) continue;
      const uint64_t q = next_random(generator);
      // The high half of the product scales q to 0 up to rules - 1: with 3 rules, q = 2^63 gives
      // 1, so state 2.
      const auto state = static_cast<unsigned>((static_cast<Wide>(q) * rules) >> 64) + 1;
      const int64_t cx = int64_t{x} + column;
      if (cx / 64 != word) {
        // At a row's first live cell the masks are all clear, so this writes nothing.
        if (!flush(int64_t{y} + row)) return false;
        word = cx / 64;
      }
      masks[state - 1] |= uint64_t{1} << (cx % 64);
    }
    if (!flush(int64_t{y} + row)) return false;
    word = -1;
  }
  return true;
}
