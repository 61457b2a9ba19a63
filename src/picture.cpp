#include "picture.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "golly_export.h"

#ifdef CELLQUILT_HAVE_PNG
#include <png.h>
#endif

namespace {

// The cells drawn; `live` is false for the lone empty cell of a plane
// with nothing alive, which is drawn without reading the field.
struct Region {
  int64_t x0 = 0, y0 = 0;
  uint64_t width = 1, height = 1;
  bool live = false;
};

Region picture_region(const Tiles& field) {
  const LiveBox box = written_box(field);
  if (box.empty) return Region{};
  return Region{box.x0, box.y0, static_cast<uint64_t>(box.x1 - box.x0 + 1), static_cast<uint64_t>(box.y1 - box.y0 + 1),
                true};
}

PictureSize region_pixels(const Region& region, unsigned scale) {
  return PictureSize{uint64_t{region.width} * scale, uint64_t{region.height} * scale};
}

#ifdef CELLQUILT_HAVE_PNG

// One row of cells as `scale` pixels each, a pixel being its state.
void fill_row(const Tiles& field, const Region& region, RowWalk& walk, int64_t y, unsigned scale, png_byte* pixels) {
  std::memset(pixels, 0, region.width * scale);
  if (!region.live) return;
  // No live cell lies outside the region, so the tiles' words are taken whole.
  const uint32_t row = walk_to_row(walk, field, y);
  for (size_t k = walk.band_begin; k < walk.band_end; ++k) {
    const uint32_t tile = walk.order[k];
    const int64_t left = int64_t{field.tiles[tile].tx} * TILE_WIDTH - region.x0;
    for (unsigned state = 1; state <= field.rule_count; ++state) {
      for (uint64_t word = tile_plane(field, tile, state)[row]; word != 0; word &= word - 1) {
        const auto x = static_cast<uint64_t>(left + std::countr_zero(word));
        std::memset(pixels + x * scale, static_cast<int>(state), scale);
      }
    }
  }
}

// libpng reports through these; a failed write or any error of libpng
// jumps back to write_picture, which gives false.
void write_data(png_structp png, png_bytep data, size_t length) {
  Output& out = *static_cast<Output*>(png_get_io_ptr(png));
  if (!output_text(out, std::string_view(reinterpret_cast<const char*>(data), length))) png_error(png, "write");
}
void flush_nothing(png_structp) {}
[[noreturn]] void stop(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_warning(png_structp, png_const_charp) {}

// Every object here is trivially destroyed, so that the jump back from an
// error of libpng skips no destructor.
bool write_picture(png_structp png, png_infop info, Output& out, const Tiles& field, const Region& region,
                   RowWalk& walk, unsigned scale, png_byte* pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  const PictureSize size = region_pixels(region, scale);
  png_color palette[MAX_STATES];
  for (unsigned state = 0; state <= field.rule_count; ++state)
    palette[state] = png_color{STATE_COLOURS[state][0], STATE_COLOURS[state][1], STATE_COLOURS[state][2]};
  png_set_write_fn(png, &out, write_data, flush_nothing);
  png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size.width), static_cast<png_uint_32>(size.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, static_cast<int>(field.rule_count + 1));
  // Filters only help pictures of smooth gradients, never palette indices.
  // Of a 4096x4096 soup of eleven rules, zlib's level 3 makes 5% more bytes
  // than its default level 6, in less than half the time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (uint64_t y = 0; y < region.height; ++y) {
    fill_row(field, region, walk, region.y0 + static_cast<int64_t>(y), scale, pixels);
    for (unsigned k = 0; k < scale; ++k) png_write_row(png, pixels);
  }
  png_write_end(png, nullptr);
  return true;
}

#endif

}  // namespace

#ifdef CELLQUILT_HAVE_PNG
bool png_supported() { return true; }
#else
bool png_supported() { return false; }
#endif

PictureSize picture_size(const Tiles& field, unsigned scale) {
  return region_pixels(picture_region(field), scale);
}

bool write_png([[maybe_unused]] Output& out, [[maybe_unused]] const Tiles& field, [[maybe_unused]] unsigned scale) {
#ifdef CELLQUILT_HAVE_PNG
  const Region region = picture_region(field);
  const PictureSize size = region_pixels(region, scale);
  if (size.width > PNG_MAX_SIDE || size.height > PNG_MAX_SIDE) return false;
  const std::unique_ptr<png_byte[]> pixels(new (std::nothrow) png_byte[size.width]);
  if (!pixels) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, stop, ignore_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  RowWalk walk = start_row_walk(field);
  const bool written = info && write_picture(png, info, out, field, region, walk, scale, pixels.get());
  png_destroy_write_struct(&png, &info);
  return written;
#else
  return false;
#endif
}
