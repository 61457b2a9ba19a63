// The run as an animated GIF, a frame at a time, in the colours of the rule
// file's @COLORS.
#pragma once

#include <cstdint>
#include <memory>

#include "output.h"
#include "tiles.h"

struct GifFileType;  // giflib's

// False when this build has no giflib.
bool gif_supported();

// The sides of a GIF stop here.
constexpr uint64_t GIF_MAX_SIDE = 65535;
// Each frame shows for this many hundredths of a second: ten frames a
// second, slow enough to follow a glider, and a delay every viewer keeps
// (browsers stretch delays below 2 to 10).
constexpr unsigned GIF_FRAME_DELAY = 10;
// On the plane, without a box given, the frames cover generation 0's live
// cells and this many cells more on every side.
constexpr int64_t GIF_MARGIN = 16;

// The cells every frame covers.
struct FrameBox {
  int64_t x0 = 0, y0 = 0;
  uint64_t width = 1, height = 1;
};

// The whole torus; on the plane the live box grown by GIF_MARGIN (around
// the one cell 0,0 when nothing lives).
FrameBox default_frame_box(const Tiles& start);

// Stays where it is while frames are written: giflib holds its address.
struct Animation {
  GifFileType* gif = nullptr;
  Output* out = nullptr;  // none once abandoned
  bool failed = false;    // a write giflib made was refused
  FrameBox box;
  unsigned scale = 1;
  std::unique_ptr<uint8_t[]> pixels;  // one row of pixels
};

// Writes the header: the screen of the box at `scale` pixels a cell, the
// palette, and that the frames loop. Palette entry k is state k. False on a
// write error, when a side would pass GIF_MAX_SIDE, without memory, or when
// giflib is missing.
bool start_animation(Animation& animation, Output& out, const FrameBox& box, unsigned scale, unsigned rule_count);

// One frame: the box's cells of the field, each `scale` pixels square, shown
// for GIF_FRAME_DELAY. Holds one row of pixels at a time. False on a write
// error.
bool add_frame(Animation& animation, const Tiles& field);

// Writes the trailer and frees giflib's state. False on any write error
// since the start, or when none was started.
bool end_animation(Animation& animation);

// Frees giflib's state without writing more, after a failure; does nothing
// for an animation not started or already ended.
void abandon_animation(Animation& animation);
