/*
 * Turns generations of a field into an animated GIF written through giflib, or refuses with false
 * when built without it. A run goes start_animation, then add_frame for each generation, then
 * end_animation, all sharing one Animation. Each frame is built a row of cells at a time from the
 * tiles' bit planes, and the bytes giflib encodes come back through write_bytes to the Output. A
 * start that fails late leaves giflib's state open, so a failure is followed by abandon_animation.
 */
#include "animation.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "golly_export.h"

#ifdef CELLQUILT_HAVE_GIF
#include <gif_lib.h>
#endif

FrameBox default_frame_box(const Tiles& start) {
  if (start.torus) return FrameBox{0, 0, start.width, start.height};
  const LiveBox live = live_box(start);
  const LiveBox box = live.empty ? LiveBox{false, 0, 0, 0, 0} : live;
  // The box's far corner is inclusive, hence the + 1. One live cell at 0,0 gives x0 = -16 and
  // width 0 - 0 + 1 + 32 = 33, columns -16 to 16.
  return FrameBox{box.x0 - GIF_MARGIN, box.y0 - GIF_MARGIN, static_cast<uint64_t>(box.x1 - box.x0 + 1 + 2 * GIF_MARGIN),
                  static_cast<uint64_t>(box.y1 - box.y0 + 1 + 2 * GIF_MARGIN)};
}

#ifdef CELLQUILT_HAVE_GIF

namespace {

// giflib writes through this; a short count makes it report a write error,
// except of the trailer, whose failure only `failed` records.
int write_bytes(GifFileType* gif, const GifByteType* data, int length) {
  Animation& animation = *static_cast<Animation*>(gif->UserData);
  if (animation.out &&
      output_text(*animation.out, std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length))))
    return length;
  // Stays set until the next start, so end_animation can still report a write refused many frames
  // earlier.
  animation.failed = true;
  return 0;
}

// One row of the box as `scale` pixels a cell, a pixel being its state.
// Cells of the tiles outside the box's columns are left out.
void fill_row(const Tiles& field, const FrameBox& box, RowWalk& walk, int64_t y, unsigned scale, uint8_t* pixels) {
  std::memset(pixels, 0, box.width * scale);
  const uint32_t row = walk_to_row(walk, field, y);
  const int64_t right = box.x0 + static_cast<int64_t>(box.width);
  for (size_t k = walk.band_begin; k < walk.band_end; ++k) {
    const uint32_t tile = walk.order[k];
    const int64_t left = int64_t{field.tiles[tile].tx} * TILE_WIDTH;
    const int64_t from = std::max<int64_t>(box.x0 - left, 0), to = std::min<int64_t>(right - left, TILE_WIDTH);
    // Skips tiles beside the box, and keeps the shifts below within range, since a tile wholly to
    // the right would make `to` negative.
    if (from >= to) continue;
    // Keeps bits from `from` up to but not including `to`: 3 and 8 give 0xFF & ~0x07 = 0xF8,
    // columns 3 to 7. A full tile avoids shifting by the whole word width, which is undefined.
    const uint64_t mask = (to == TILE_WIDTH ? ~uint64_t{0} : (uint64_t{1} << to) - 1) & ~((uint64_t{1} << from) - 1);
    for (unsigned state = 1; state <= field.rule_count; ++state) {
      // Each step clears the lowest set bit, so the loop runs once per live cell of this state,
      // not once per column.
      for (uint64_t word = tile_plane(field, tile, state)[row] & mask; word != 0; word &= word - 1) {
        const auto x = static_cast<uint64_t>(left + std::countr_zero(word) - box.x0);
        std::memset(pixels + x * scale, static_cast<int>(state), scale);
      }
    }
  }
}

}  // namespace

bool gif_supported() { return true; }

bool start_animation(Animation& animation, Output& out, const FrameBox& box, unsigned scale, unsigned rule_count) {
  abandon_animation(animation);
  // Must follow the abandon, because closing an earlier animation sends its trailer to
  // write_bytes, which sets this flag.
  animation.failed = false;
  animation.out = &out;
  // 16384 cells at scale 4 make 65536 pixels and are refused. The limit also keeps the casts to
  // int below in range.
  if (box.width * scale > GIF_MAX_SIDE || box.height * scale > GIF_MAX_SIDE) return false;
  animation.box = box;
  animation.scale = scale;
  animation.pixels.reset(new (std::nothrow) uint8_t[box.width * scale]);
  if (!animation.pixels) return false;
  int error = 0;
  animation.gif = EGifOpen(&animation, write_bytes, &error);
  if (!animation.gif) return false;
  // A GIF's palette has a power of two of entries, 2 at least; the entries
  // past the states stay black and unused.
  const int bits = std::max(1, static_cast<int>(std::bit_width(rule_count)));
  // Eleven rules need 12 states: bit_width(11) = 4 gives 16 entries, the last 4 black. One rule
  // gives 1 bit and 2 entries.
  GifColorType colours[256] = {};
  for (unsigned state = 0; state <= rule_count; ++state)
    colours[state] = GifColorType{STATE_COLOURS[state][0], STATE_COLOURS[state][1], STATE_COLOURS[state][2]};
  ColorMapObject* palette = GifMakeMapObject(1 << bits, colours);
  if (!palette) return false;
  // Selects GIF89a, which the extension blocks need. It has to come before the screen descriptor,
  // as that call writes the version.
  EGifSetGifVersion(animation.gif, true);
  const bool screen = EGifPutScreenDesc(animation.gif, static_cast<int>(box.width * scale),
                                        static_cast<int>(box.height * scale), bits, 0, palette) == GIF_OK;
  // giflib keeps its own copy, so the palette is freed here whether or not the descriptor was
  // written.
  GifFreeMapObject(palette);
  // Netscape's application block, which every viewer reads: loop for ever.
  static const GifByteType LOOP[3] = {1, 0, 0};
  return screen && EGifPutExtensionLeader(animation.gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(animation.gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(animation.gif, 3, LOOP) == GIF_OK && EGifPutExtensionTrailer(animation.gif) == GIF_OK;
}

bool add_frame(Animation& animation, const Tiles& field) {
  if (!animation.gif) return false;
  const FrameBox& box = animation.box;
  const unsigned scale = animation.scale;
  GraphicsControlBlock control{};
  // Each frame covers the whole screen, so what lay below it never shows.
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = GIF_FRAME_DELAY;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const size_t extension_bytes = EGifGCBToExtension(&control, extension);
  // The control block applies to the image that follows it, so it goes first. The null colour map
  // makes the frame use the global palette.
  if (EGifPutExtension(animation.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_bytes), extension) != GIF_OK ||
      EGifPutImageDesc(animation.gif, 0, 0, static_cast<int>(box.width * scale), static_cast<int>(box.height * scale),
                       false, nullptr) != GIF_OK)
    return false;
  RowWalk walk = start_row_walk(field);
  for (uint64_t y = 0; y < box.height; ++y) {
    fill_row(field, box, walk, box.y0 + static_cast<int64_t>(y), scale, animation.pixels.get());
    // The same row is sent `scale` times, which makes the cells square.
    for (unsigned k = 0; k < scale; ++k)
      if (EGifPutLine(animation.gif, animation.pixels.get(), static_cast<int>(box.width * scale)) != GIF_OK)
        return false;
  }
  return true;
}

bool end_animation(Animation& animation) {
  if (!animation.gif) return false;
  int error = 0;
  const bool closed = EGifCloseFile(animation.gif, &error) == GIF_OK;
  // Cleared even when closing failed, since giflib has freed the state by then; a second end or an
  // abandon then finds nothing to close.
  animation.gif = nullptr;
  animation.pixels.reset();
  return closed && !animation.failed;
}

void abandon_animation(Animation& animation) {
  // Has to come before the close: with no output, write_bytes drops the trailer that closing would
  // write.
  animation.out = nullptr;
  if (animation.gif) end_animation(animation);
}

#else

bool gif_supported() { return false; }
bool start_animation(Animation&, Output&, const FrameBox&, unsigned, unsigned) { return false; }
bool add_frame(Animation&, const Tiles&) { return false; }
bool end_animation(Animation&) { return false; }
void abandon_animation(Animation&) {}

#endif
