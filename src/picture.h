// The field as a PNG picture, in the colours of the rule file's @COLORS.
#pragma once

#include <cstdint>

#include "tiles.h"
#include "output.h"

// False when this build has no libpng.
bool png_supported();

// The sides of a PNG stop here.
constexpr uint64_t PNG_MAX_SIDE = 0x7fffffff;

// The picture's size in pixels, to refuse one larger than PNG_MAX_SIDE
// before a run.
struct PictureSize {
  uint64_t width = 0;
  uint64_t height = 0;
};
PictureSize picture_size(const Tiles& field, unsigned scale);

// `scale` pixels a cell, over the cells the RLE covers: the whole torus,
// or the live box on the plane (one empty cell when none lives). An 8-bit
// palette picture, palette entry k for state k. Holds one row of pixels at
// a time. False on a write error, when a side would pass PNG_MAX_SIDE, when
// the row's memory cannot be had, or when libpng is missing.
bool write_png(Output& out, const Tiles& field, unsigned scale);
