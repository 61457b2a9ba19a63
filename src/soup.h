// The random starting field: a soup whose every cell is decided by one
// seeded generator that this file defines, so one seed gives one soup on
// every machine, compiler and thread count.
//
// The generator is SplitMix64: state += 0x9E3779B97F4A7C15, then the state
// mixed by (z ^ z >> 30) * 0xBF58476D1CE4E5B9, (z ^ z >> 27) *
// 0x94D049BB133111EB, z ^ z >> 31. The cells are drawn row by row, left to
// right: one number r per cell, live when r >> 11 is below density * 2^53;
// a live cell draws a second number q and takes rule 1 + (q * N) >> 64 of
// the N rules.
#pragma once

#include <cstdint>

#include "tiles.h"

struct SplitMix64 {
  uint64_t state;
};

uint64_t next_random(SplitMix64& generator);

// Fills the width x height rectangle whose top-left cell is (x, y); the
// rectangle lies inside the field, whose cells there are empty. False when
// the plane's tiles cannot get their memory.
bool fill_soup(Tiles& field, uint32_t x, uint32_t y, uint32_t width, uint32_t height, double density,
               uint64_t seed);
