/*
 * Checks the PNG pictures of a field by writing them to a file in memory, reading them back with
 * libpng and comparing each pixel with the cell it shows. picture writes, decode reads, and
 * expect_picture joins the two for a given box of cells. A torus must be shown whole, a plane only
 * as the box of its live cells. Without CELLQUILT_HAVE_PNG the decoding is left out, and the size
 * checks and the expected refusal to write remain.
 */
#include "picture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "golly_export.h"

#ifdef CELLQUILT_HAVE_PNG
#include <png.h>
#endif

namespace {

struct Written {
  bool ok;
  std::string bytes;
};

// ok needs both the writing and the final flush, as the last bytes may still be in the buffer. The
// end offset gives the size, and pread reads from 0 wherever the file position stands.
Written picture(const Tiles& field, unsigned scale) {
  const int fd = memfd_create("picture", 0);
  EXPECT_GE(fd, 0);
  Output out = open_output(fd);
  Written result{write_png(out, field, scale) && output_flush(out), {}};
  result.bytes.resize(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(pread(fd, result.bytes.data(), result.bytes.size(), 0), static_cast<ssize_t>(result.bytes.size()));
  close(fd);
  return result;
}

TEST(Picture, SizeIsTheTorusOrTheLiveBoxOnThePlane) {
  Tiles plane;
  ASSERT_TRUE(allocate_field(plane, 2, 200, 50, false));
  EXPECT_EQ(picture_size(plane, 3).width, 3u);  // one empty cell
  EXPECT_EQ(picture_size(plane, 3).height, 3u);
  set_cell(plane, 60, 7, 1);
  set_cell(plane, 130, 9, 2);
  // Columns 60 to 130 make 71 and rows 7 to 9 make 3, both ends included.
  EXPECT_EQ(picture_size(plane, 2).width, 2u * 71);
  EXPECT_EQ(picture_size(plane, 2).height, 2u * 3);
  Tiles torus;
  ASSERT_TRUE(allocate_field(torus, 2, 200, 50, true));
  // No cell is live here, yet the torus keeps its full size.
  EXPECT_EQ(picture_size(torus, 64).width, 64u * 200);
  EXPECT_EQ(picture_size(torus, 64).height, 64u * 50);
}

#ifdef CELLQUILT_HAVE_PNG

// A field with every state, cells on both sides of word boundaries.
Tiles sample_field(unsigned rules, uint32_t width, uint32_t height, bool torus) {
  Tiles field;
  EXPECT_TRUE(allocate_field(field, rules, width, height, torus));
  // Cells where the sum is a multiple of 5 stay empty; the others take states in diagonal stripes,
  // state 0 among them.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if ((x * 7 + y * 3) % 5 != 0) set_cell(field, x, y, (x + 2 * y) % (rules + 1));
  return field;
}

// The rows keep raw palette indexes, one byte a pixel at the bit depth of 8 that expect_picture
// asks for.
struct Decoded {
  bool ok = false;
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  std::vector<png_color> palette;
  std::vector<std::vector<png_byte>> rows;
};

// A cursor over borrowed bytes: at is the next one to read and never passes their size.
struct Reading {
  const std::string* bytes;
  size_t at;
};

// png_error does not return but jumps back to decode_into, so the copy never runs past the end of
// the bytes.
void read_bytes(png_structp png, png_bytep data, size_t length) {
  Reading& reading = *static_cast<Reading*>(png_get_io_ptr(png));
  if (reading.bytes->size() - reading.at < length) png_error(png, "short");
  std::memcpy(data, reading.bytes->data() + reading.at, length);
  reading.at += length;
}

// libpng's reader, untouched by any transformation: the palette and the
// index of every pixel.
bool decode_into(png_structp png, png_infop info, Reading& reading, Decoded& decoded) {
  // An error in any libpng call below lands here. The results live in the caller's objects, and
  // the caller frees the libpng structures either way.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &reading, read_bytes);
  // The default limits would refuse the picture 1000003 pixels wide.
  png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
  png_read_info(png, info);
  int interlace, compression, filter;
  png_get_IHDR(png, info, &decoded.width, &decoded.height, &decoded.bit_depth, &decoded.colour_type, &interlace,
               &compression, &filter);
  png_colorp palette = nullptr;
  int entries = 0;
  png_get_PLTE(png, info, &palette, &entries);
  // The palette belongs to libpng and goes with its structures, so it is copied.
  decoded.palette.assign(palette, palette + entries);
  decoded.rows.assign(decoded.height, std::vector<png_byte>(png_get_rowbytes(png, info)));
  for (auto& row : decoded.rows) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  // Bytes left over after the end of the image count as a failure too.
  return reading.at == reading.bytes->size();
}

Decoded decode(const std::string& bytes) {
  Decoded decoded;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Reading reading{&bytes, 0};
  decoded.ok = decode_into(png, info, reading, decoded);
  png_destroy_read_struct(&png, &info, nullptr);
  return decoded;
}

// x0 and y0 name the cell expected at the top left; columns and rows count cells, not pixels.
void expect_picture(const Tiles& field, unsigned scale, uint32_t x0, uint32_t y0, uint32_t columns, uint32_t rows) {
  const Written png = picture(field, scale);
  ASSERT_TRUE(png.ok);
  const Decoded decoded = decode(png.bytes);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.colour_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(decoded.bit_depth, 8);
  ASSERT_EQ(decoded.width, columns * scale);
  ASSERT_EQ(decoded.height, rows * scale);
  ASSERT_EQ(decoded.palette.size(), field.rule_count + 1);
  for (png_uint_32 py = 0; py < decoded.height; ++py) {
    for (png_uint_32 px = 0; px < decoded.width; ++px) {
      // Each cell fills a square of scale by scale pixels: at scale 3, pixels 3 to 5 show column
      // x0 + 1.
      const unsigned state = cell_state(field, x0 + px / scale, y0 + py / scale);
      const png_byte index = decoded.rows[py][px];
      ASSERT_LT(index, decoded.palette.size());
      // Colours are compared rather than indexes, so the order of the palette is left free.
      const png_color colour = decoded.palette[index];
      ASSERT_TRUE(colour.red == STATE_COLOURS[state][0] && colour.green == STATE_COLOURS[state][1] &&
                  colour.blue == STATE_COLOURS[state][2])
          << "pixel " << px << ", " << py << " of cell state " << state;
    }
  }
}

#endif

class PictureDecoded : public testing::TestWithParam<unsigned> {
 protected:
  // A skip in SetUp keeps the test body from running, which would otherwise pass with nothing
  // checked.
  void SetUp() override {
    if (!png_supported()) GTEST_SKIP() << "built without libpng";
  }
};

TEST_P(PictureDecoded, TorusIsWholeWithEveryCellInItsColour) {
#ifdef CELLQUILT_HAVE_PNG
  // These rule counts give 2, 4 and 12 states, each with a palette of that size.
  for (unsigned rules : {1u, 3u, 11u}) {
    SCOPED_TRACE(rules);
    expect_picture(sample_field(rules, 70, 9, true), GetParam(), 0, 0, 70, 9);
  }
#endif
}

TEST_P(PictureDecoded, PlaneIsTheLiveBox) {
#ifdef CELLQUILT_HAVE_PNG
  Tiles field;
  ASSERT_TRUE(allocate_field(field, 3, 200, 40, false));
  expect_picture(field, GetParam(), 0, 0, 1, 1);  // one empty cell
  // A box across word boundaries: cells 62 to 129 of rows 5 to 11.
  set_cell(field, 62, 8, 1);
  set_cell(field, 129, 5, 3);
  set_cell(field, 64, 11, 2);
  set_cell(field, 100, 7, 3);
  // A cell set and then cleared must not widen the box.
  set_cell(field, 150, 30, 1);
  set_cell(field, 150, 30, 0);
  // Columns 62 to 129 make 68 and rows 5 to 11 make 7.
  expect_picture(field, GetParam(), 62, 5, 68, 7);
  Tiles crowded = sample_field(2, 130, 12, false);
  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x < 130; ++x)
      if (x < 3 || x > 127 || y < 2 || y > 10) set_cell(crowded, x, y, 0);
  // What was not cleared lies in columns 3 to 127 and rows 2 to 10, so 125 by 9 cells.
  expect_picture(crowded, GetParam(), 3, 2, 125, 9);
#endif
}

INSTANTIATE_TEST_SUITE_P(Scales, PictureDecoded, testing::Values(1u, 3u));

// libpng refuses sides beyond a million pixels unless told otherwise; PNG
// itself allows 2^31 - 1.
TEST(Picture, SidesBeyondAMillionPixels) {
  if (!png_supported()) GTEST_SKIP() << "built without libpng";
#ifdef CELLQUILT_HAVE_PNG
  Tiles field;
  ASSERT_TRUE(allocate_field(field, 2, 1000003, 1, true));
  set_cell(field, 0, 0, 1);
  // The last column within the first million; the next cell set is the last of the row, beyond it.
  set_cell(field, 999999, 0, 2);
  set_cell(field, 1000002, 0, 1);
  expect_picture(field, 1, 0, 0, 1000003, 1);
#endif
}

TEST(Picture, FailuresAreFalseResults) {
  if (!png_supported()) {
    Tiles field;
    ASSERT_TRUE(allocate_field(field, 1, 8, 8, true));
    EXPECT_FALSE(picture(field, 1).ok);
    return;
  }
  // Random states, which libpng cannot squeeze below the output's buffer,
  // so that the failing write comes while libpng writes.
  Tiles field;
  ASSERT_TRUE(allocate_field(field, 11, 2048, 2048, true));
  // A fixed seed gives the same field on every run. It must not be 0, which the shifts and xors
  // below would keep at 0.
  uint64_t random = 88172645463325252u;
  for (uint32_t y = 0; y < field.height; ++y) {
    for (uint32_t x = 0; x < field.width; ++x) {
      random ^= random << 13, random ^= random >> 7, random ^= random << 17;
      set_cell(field, x, y, static_cast<unsigned>(random % 12));
    }
  }
  // This device opens normally but fails each write as if the disk were full.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  Output out = open_output(full);
  // No flush follows, so write_png itself must report the failure.
  EXPECT_FALSE(write_png(out, field, 1));
  close(full);
  // A side beyond what PNG holds.
  Tiles wide;
  // 40000000 * 64 is 2560000000, above 2^31 - 1 yet still within 32 unsigned bits, so the size is
  // exact and only the writing must fail.
  ASSERT_TRUE(allocate_field(wide, 1, 40000000, 1, true));
  EXPECT_GT(picture_size(wide, 64).width, PNG_MAX_SIDE);
  EXPECT_FALSE(picture(wide, 64).ok);
}

}  // namespace
