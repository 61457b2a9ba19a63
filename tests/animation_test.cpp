// The animation: frames decoded again, by giflib and by ImageMagick, each
// cell in its colour, in their number and order; the options' refusals.
#include "animation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "golly_export.h"
#include "program.h"
#include "rle.h"

#ifdef CELLQUILT_HAVE_GIF
#include <gif_lib.h>
#endif

namespace {

// On a torus the default frame is the whole field. On the plane it is the box around the live
// cells, widened by GIF_MARGIN on each side, and a field with no live cell is framed as if the
// cell at 0,0 were its only one.
TEST(Animation, FramesCoverTheTorusOrTheStartGrownOnThePlane) {
  Tiles torus;
  ASSERT_TRUE(allocate_field(torus, 2, 200, 50, true));
  set_cell(torus, 3, 4, 1);
  Tiles empty;
  ASSERT_TRUE(allocate_field(empty, 2, 0, 0, false));
  Tiles plane;
  ASSERT_TRUE(allocate_field(plane, 2, 0, 0, false));
  // The live cells span x from -70 to 130, which is 201 columns, and y from -9 to 7, which is 17
  // rows, both ends counted. The expected corner moves back by one margin while each side grows by
  // two.
  set_cell(plane, -70, 7, 1);
  set_cell(plane, 130, -9, 2);
  const struct {
    const Tiles* field;
    FrameBox box;
  } cases[] = {
      {&torus, {0, 0, 200, 50}},
      {&empty, {-GIF_MARGIN, -GIF_MARGIN, 1 + 2 * GIF_MARGIN, 1 + 2 * GIF_MARGIN}},
      {&plane, {-70 - GIF_MARGIN, -9 - GIF_MARGIN, 201 + 2 * GIF_MARGIN, 17 + 2 * GIF_MARGIN}},
  };
  for (const auto& c : cases) {
    const FrameBox box = default_frame_box(*c.field);
    EXPECT_EQ(box.x0, c.box.x0);
    EXPECT_EQ(box.y0, c.box.y0);
    EXPECT_EQ(box.width, c.box.width);
    EXPECT_EQ(box.height, c.box.height);
  }
}

#ifdef CELLQUILT_HAVE_GIF

// `ok` is true only if start, frames, end and flush all succeeded; `bytes` holds whatever reached
// the file, even after a failure.
struct Written {
  bool ok;
  std::string bytes;
};

// The seek to the end gives the size, and pread leaves the offset there. Anything written later
// therefore lengthens the file, and a second call sees it.
std::string read_all(int fd) {
  std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

// The frames of `fields`, one after the other.
Written animate(const std::vector<const Tiles*>& fields, const FrameBox& box, unsigned scale) {
  const int fd = memfd_create("animation", 0);
  EXPECT_GE(fd, 0);
  Output out = open_output(fd);
  Animation animation;
  // The rule count comes from the first field, so `fields` must not be empty and its fields should
  // share one count.
  bool ok = start_animation(animation, out, box, scale, fields[0]->rule_count);
  for (const Tiles* field : fields) ok = ok && add_frame(animation, *field);
  // end_animation stands before `ok` so that it runs even when the start or a frame failed. The
  // flush comes last, as the trailer may still be in the buffer.
  ok = end_animation(animation) && ok && output_flush(out);
  Written result{ok, read_all(fd)};
  close(fd);
  return result;
}

// A position in bytes that it only borrows: the string must outlive the decoding.
struct Reading {
  const std::string* bytes;
  size_t at;
};

// The input callback of giflib, which hands over the Reading as UserData. Near the end it copies
// just what is left and returns that shorter count, so `at` never passes the size and a truncated
// GIF shows up as a failed read in giflib.
int read_bytes(GifFileType* gif, GifByteType* data, int length) {
  Reading& reading = *static_cast<Reading*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(length), reading.bytes->size() - reading.at);
  std::memcpy(data, reading.bytes->data() + reading.at, n);
  reading.at += n;
  return static_cast<int>(n);
}

// Every frame as giflib reads it: indices, the palette, the delay.
struct Frame {
  // -1 stays when a frame has no graphics control block, and can't be mistaken for a delay that
  // was read.
  int delay = -1;
  std::vector<GifByteType> pixels;
};
struct Decoded {
  // False until giflib has read the whole file; a failed open or slurp returns the structure as it
  // stands here.
  bool ok = false;
  int width = 0, height = 0;
  std::vector<GifColorType> palette;
  bool loops = false;
  std::vector<Frame> frames;
};

// Reads a GIF from memory and copies out what the tests compare, since DGifCloseFile frees
// everything giflib allocated. `ok` also takes in the rules on the frames' shape, so one check in
// a test covers them all.
Decoded decode(const std::string& bytes) {
  Decoded decoded;
  Reading reading{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reading, read_bytes, &error);
  if (!gif) return decoded;
  // A global palette is required, because the frames are expected to bring none and their indices
  // would have no colours without it.
  if (DGifSlurp(gif) == GIF_OK && gif->SColorMap) {
    decoded.ok = true;
    decoded.width = gif->SWidth;
    decoded.height = gif->SHeight;
    decoded.palette.assign(gif->SColorMap->Colors, gif->SColorMap->Colors + gif->SColorMap->ColorCount);
    for (int k = 0; k < gif->ImageCount; ++k) {
      const SavedImage& image = gif->SavedImages[k];
      Frame frame;
      GraphicsControlBlock control;
      // giflib keeps the control block among the extensions saved with image k, and returns
      // GIF_ERROR if there is none.
      if (DGifSavedExtensionToGCB(gif, k, &control) == GIF_OK) frame.delay = control.DelayTime;
      // Every frame covers the screen, with no palette of its own.
      decoded.ok = decoded.ok && image.ImageDesc.Left == 0 && image.ImageDesc.Top == 0 &&
                   image.ImageDesc.Width == gif->SWidth && image.ImageDesc.Height == gif->SHeight &&
                   !image.ImageDesc.ColorMap && !image.ImageDesc.Interlace;
      frame.pixels.assign(image.RasterBits, image.RasterBits + size_t(gif->SWidth) * gif->SHeight);
      decoded.frames.push_back(std::move(frame));
      // The looping extension comes before the first image, and giflib saves extensions with the
      // image that follows them. Its name is 11 bytes, 8 of identifier and 3 of authentication
      // code. Only its presence is checked, not the number of loops.
      for (int e = 0; e < image.ExtensionBlockCount; ++e) {
        const ExtensionBlock& block = image.ExtensionBlocks[e];
        if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
            std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0)
          decoded.loops = true;
      }
    }
  }
  DGifCloseFile(gif, &error);
  // giflib stops reading at the trailer, so bytes written after it leave `at` short of the size
  // and fail the decoding.
  decoded.ok = decoded.ok && reading.at == bytes.size();
  return decoded;
}

// A field of every state, cells on both sides of word boundaries; `turn`
// shifts the pattern so that each frame differs.
Tiles sample_field(unsigned rules, bool torus, uint32_t turn) {
  Tiles field;
  EXPECT_TRUE(allocate_field(field, rules, 70, 40, torus));
  // One position in five is skipped, the rest get a state from 0 to `rules`. With 3 rules and turn
  // 0, cell 0,0 is skipped, as 0 % 5 is 0, while 1,2 has 13 % 5 = 3 and gets state 5 % 4 = 1. On
  // the plane the pattern moves by -20,-10, so that it also covers negative coordinates.
  for (int64_t y = 0; y < 40; ++y)
    for (int64_t x = 0; x < 70; ++x)
      if ((x * 7 + y * 3 + turn) % 5 != 0)
        set_cell(field, torus ? x : x - 20, torus ? y : y - 10, (x + 2 * y + turn) % (rules + 1));
  return field;
}

// The box is counted in cells, and `scale` is the side of a cell in pixels.
struct AnimationCase {
  unsigned rules;
  bool torus;
  FrameBox box;
  unsigned scale;
};

// Compares each pixel of three frames with the field it was made from. As the fields differ by
// their turn, frames that were swapped, repeated or dropped fail as well.
TEST(Animation, EveryFrameDecodesWithEachCellInItsColour) {
  const AnimationCase cases[] = {
      {1, true, {0, 0, 70, 40}, 1},
      {3, true, {0, 0, 70, 40}, 3},
      {11, true, {0, 0, 70, 40}, 2},
      // On the plane: a box cutting through tiles on every side, live cells
      // beyond it left out, and empty cells past the live ones.
      {2, false, {-13, -7, 61, 23}, 1},
      {11, false, {-70, -50, 200, 100}, 2},
      {4, false, {63, 1, 2, 3}, 5},
  };
  for (const AnimationCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rules << " rules, box " << c.box.x0 << "," << c.box.y0 << "," << c.box.width
                                    << "x" << c.box.height << ", scale " << c.scale);
    std::vector<Tiles> fields;
    for (uint32_t turn = 0; turn < 3; ++turn) fields.push_back(sample_field(c.rules, c.torus, turn));
    // The pointers are taken only once all three fields are in the vector, since a push_back may
    // move the earlier ones.
    const Written gif = animate({&fields[0], &fields[1], &fields[2]}, c.box, c.scale);
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.bytes.substr(0, 6), "GIF89a");
    const Decoded decoded = decode(gif.bytes);
    ASSERT_TRUE(decoded.ok);
    EXPECT_TRUE(decoded.loops);
    ASSERT_EQ(decoded.width, static_cast<int>(c.box.width * c.scale));
    ASSERT_EQ(decoded.height, static_cast<int>(c.box.height * c.scale));
    // At least, not exactly: a GIF colour table has a power of two entries, so the 12 states of 11
    // rules need a table of 16.
    ASSERT_GE(decoded.palette.size(), c.rules + 1);
    ASSERT_EQ(decoded.frames.size(), fields.size());
    for (size_t f = 0; f < fields.size(); ++f) {
      EXPECT_EQ(decoded.frames[f].delay, static_cast<int>(GIF_FRAME_DELAY));
      for (int py = 0; py < decoded.height; ++py) {
        for (int px = 0; px < decoded.width; ++px) {
          // The division maps a square of pixels to one cell. At scale 2 in a box starting at -70,
          // pixels 4 and 5 both give 2, the cell at x = -68.
          const unsigned state = cell_state(fields[f], c.box.x0 + px / c.scale, c.box.y0 + py / c.scale);
          const GifByteType index = decoded.frames[f].pixels[size_t(py) * decoded.width + px];
          // Entries that merely fill up the palette must not be used by a pixel.
          ASSERT_LE(index, c.rules);
          const GifColorType colour = decoded.palette[index];
          // Colours are compared and not indices, so the order of the palette is left open.
          ASSERT_TRUE(colour.Red == STATE_COLOURS[state][0] && colour.Green == STATE_COLOURS[state][1] &&
                      colour.Blue == STATE_COLOURS[state][2])
              << "frame " << f << ", pixel " << px << ", " << py << " of cell state " << state;
        }
      }
    }
  }
}

// Covers a full device, an abandoned animation and a side that is too long. Each must come back as
// false and not as a crash or a partial success.
TEST(Animation, FailuresAreFalseResults) {
  Tiles field;
  ASSERT_TRUE(allocate_field(field, 11, 2048, 512, true));
  // A xorshift generator with a fixed seed, so each run tests the same field. The seed must not be
  // zero, as the shifts and xors would then give zero for ever.
  uint64_t random = 88172645463325252u;
  for (uint32_t y = 0; y < field.height; ++y) {
    for (uint32_t x = 0; x < field.width; ++x) {
      random ^= random << 13, random ^= random >> 7, random ^= random << 17;
      set_cell(field, x, y, static_cast<unsigned>(random % 12));
    }
  }
  // Random states outgrow the output's buffer while a frame is written.
  const int full = open("/dev/full", O_WRONLY);
  // /dev/full opens normally but refuses each write with ENOSPC, so the error can first appear
  // when the buffer is written out.
  ASSERT_GE(full, 0);
  Output out = open_output(full);
  Animation animation;
  const bool written = start_animation(animation, out, default_frame_box(field), 1, 11) &&
                       add_frame(animation, field) && add_frame(animation, field);
  // Which step meets the error depends on the buffering, so the test asks only that the chain as a
  // whole is false.
  EXPECT_FALSE(written && end_animation(animation) && output_flush(out));
  // This runs whether or not end_animation was reached, so abandoning must be possible both in
  // mid-animation and after the end.
  abandon_animation(animation);
  close(full);
  // An animation abandoned after a failure writes nothing more, not even
  // its trailer, into an output that may be a pipe.
  const int fd = memfd_create("abandoned", 0);
  ASSERT_GE(fd, 0);
  Output kept = open_output(fd);
  Animation abandoned;
  ASSERT_TRUE(start_animation(abandoned, kept, FrameBox{0, 0, 64, 8}, 1, 11) && add_frame(abandoned, field));
  // Flushing first puts everything buffered so far into `before`. The second flush, after the
  // abandoning, then brings out any byte that abandon_animation added.
  ASSERT_TRUE(output_flush(kept));
  const std::string before = read_all(fd);
  abandon_animation(abandoned);
  ASSERT_TRUE(output_flush(kept));
  EXPECT_EQ(read_all(fd), before);
  // Ending is refused once the animation is abandoned, so a caller can't take the cut-off file for
  // a finished one.
  EXPECT_FALSE(end_animation(abandoned));
  close(fd);
  // A side beyond what GIF holds.
  EXPECT_FALSE(animate({&field}, FrameBox{0, 0, GIF_MAX_SIDE / 2 + 1, 1}, 2).ok);
  // The pair pins the limit from both sides. With a largest side of 65535, half of it is 32767:
  // 32768 cells at scale 2 make 65536 pixels, one too many, and 32767 make 65534.
  EXPECT_TRUE(animate({&field}, FrameBox{0, 0, GIF_MAX_SIDE / 2, 1}, 2).ok);
}

#else

// In a build without giflib the same calls exist but return false, including those made after the
// failed start, and the output stays empty.
TEST(Animation, WithoutGiflibNothingIsWritten) {
  Tiles field;
  ASSERT_TRUE(allocate_field(field, 1, 8, 8, true));
  const int fd = memfd_create("animation", 0);
  ASSERT_GE(fd, 0);
  Output out = open_output(fd);
  Animation animation;
  EXPECT_FALSE(start_animation(animation, out, default_frame_box(field), 1, 1));
  EXPECT_FALSE(add_frame(animation, field));
  EXPECT_FALSE(end_animation(animation));
  ASSERT_TRUE(output_flush(out));
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 0);
  close(fd);
}

#endif

// cellquilt-run's frames, decoded by ImageMagick, against the patterns it
// writes of the same start run for each frame's generations.
ProgramResult run_quilt(const std::vector<std::string>& args) { return run_program(CELLQUILT_RUN_BINARY, args); }

// A temporary directory for one test, removed with all its contents when the object goes out of
// scope, also when an ASSERT returns early.
struct Scratch {
  std::string dir;
  Scratch() {
    // A local array and not a literal, because mkdtemp writes the chosen name over the X's.
    char name[] = "/tmp/cellquilt-animation-XXXXXX";
    dir = mkdtemp(name);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Counts the directory's own entries without going into subdirectories.
  size_t files() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
  }
};

// Looks through the folders of PATH in order and returns the first executable match, or an empty
// string when there is none or PATH is unset.
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t at = 0; at <= folders.size();) {
    // Without a further colon, find returns npos and min turns it into the end of the string. For
    // "/bin:/usr/bin", 13 characters long, `end` is 4 and then 13, after which `at` is 14 and the
    // loop stops.
    const size_t end = std::min(folders.find(':', at), folders.size());
    const std::string candidate = folders.substr(at, end - at) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// The order within `start` matters: the test reads its second item for the trace and its last one
// as the rule list.
struct RunCase {
  std::vector<std::string> start;  // the start, the grid and the list
  std::string box;                 // --gif-box, or empty
  uint64_t generations;
  uint64_t every;
  unsigned scale;
  std::vector<uint64_t> frames;  // the generations shown
  int64_t x0, y0;                // the frames' top-left cell, in the pattern's coordinates
  uint64_t width, height;
};

// Decodes the program's GIF to raw pixels, then runs the program again up to each shown generation
// and compares the pattern it writes. The two outputs of the program are thus checked against each
// other, with no expected picture stored here.
TEST(Animation, RunWritesAFrameEveryKGenerationsAndTheLast) {
  if (!gif_supported()) GTEST_SKIP() << "built without giflib";
  const std::string convert = on_path("convert");
  ASSERT_FALSE(convert.empty()) << "ImageMagick's convert is missing";
  const Scratch scratch;
  // A glider of life, a domino of seeds that grows past the frames, on
  // the plane at a place of Golly's coordinates.
  const std::string pattern = scratch.path("start.rle");
  // The first row, '.A4.BB', is 1 + 1 + 4 + 2 = 8 cells; '2.A' and '3A' complete the glider below
  // it. Pos places the top-left cell at -5,3, the corner from which the default boxes below are
  // worked out.
  write_file(pattern, "#CXRLE Pos=-5,3\nx = 8, y = 3, rule = Quilt\n.A4.BB$2.A$3A!\n");
  // The frames are the multiples of `every` from 0 on, plus the last generation if it isn't one: 7
  // generations by 3 give 0, 3, 6 and 7, while 4 by 2 end on 4 without a repeat. A run of no
  // generations still shows its start.
  const RunCase cases[] = {
      {{"--soup", "20x10", "3", "life,seeds,B36/S23"}, "", 4, 2, 1, {0, 2, 4}, 0, 0, 20, 10},
      {{"--soup", "70x5", "--seed", "7", "0", "life,B2/S"}, "", 5, 3, 2, {0, 3, 5}, 0, 0, 70, 5},
      {{"--pattern", pattern, "2", "life,seeds"},
       "",
       7,
       3,
       2,
       {0, 3, 6, 7},
       -5 - GIF_MARGIN,
       3 - GIF_MARGIN,
       8 + 2 * GIF_MARGIN,
       3 + 2 * GIF_MARGIN},
      {{"--pattern", pattern, "2", "life,seeds"}, "-8,2,12x9", 6, 1, 1, {0, 1, 2, 3, 4, 5, 6}, -8, 2, 12, 9},
      {{"--pattern", pattern, "2", "life,seeds"},
       "",
       0,
       5,
       1,
       {0},
       -5 - GIF_MARGIN,
       3 - GIF_MARGIN,
       8 + 2 * GIF_MARGIN,
       3 + 2 * GIF_MARGIN},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start[1] << " " << c.generations << " generations, every " << c.every);
    const std::string gif = scratch.path("run.gif"), rgb = scratch.path("run.rgb");
    std::vector<std::string> args = {"--gif",
                                     gif,
                                     "--every",
                                     std::to_string(c.every),
                                     "--scale",
                                     std::to_string(c.scale),
                                     "--generations",
                                     std::to_string(c.generations),
                                     "-o",
                                     scratch.path("end.rle")};
    if (!c.box.empty()) args.insert(args.end(), {"--gif-box", c.box});
    args.insert(args.end(), c.start.begin(), c.start.end());
    const ProgramResult run = run_quilt(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The rgb format has no header: three bytes a pixel, frame after frame. The size check below
    // therefore also checks the number of frames.
    const ProgramResult decoded = run_program(convert, {gif, "-depth", "8", "rgb:" + rgb});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const std::string pixels = read_file(rgb);
    // For the first case this is 20 * 10 * 3 = 600 bytes a frame, 1800 for its three.
    const uint64_t frame_bytes = c.width * c.scale * c.height * c.scale * 3;
    ASSERT_EQ(pixels.size(), frame_bytes * c.frames.size());
    // The parser and the field need the number of rules in the list. A new case with another
    // number of rules must be added to this choice.
    const unsigned rules = c.start.back() == "life,seeds,B36/S23" ? 3 : 2;
    for (size_t f = 0; f < c.frames.size(); ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f << ", generation " << c.frames[f]);
      // The same start without --gif, stopped at the generation of this frame.
      std::vector<std::string> at = {"--generations", std::to_string(c.frames[f]), "-o", scratch.path("at.rle")};
      at.insert(at.end(), c.start.begin(), c.start.end());
      ASSERT_EQ(run_quilt(at).status, 0);
      std::string error;
      const std::optional<RlePattern> then = parse_rle(read_file(scratch.path("at.rle")), rules, error);
      ASSERT_TRUE(then) << error;
      Tiles field;
      ASSERT_TRUE(allocate_field(field, rules, then->torus_width, then->torus_height, then->torus));
      // The pattern is painted at 0,0 whatever its position, which is why then->x and then->y are
      // subtracted from the coordinates below.
      ASSERT_TRUE(paint_pattern(field, *then, 0, 0));
      for (uint64_t py = 0; py < c.height * c.scale; ++py) {
        for (uint64_t px = 0; px < c.width * c.scale; ++px) {
          // From pixel to cell of the painted field. In the box starting at -8 with the pattern at
          // -5, pixel 5 at scale 1 is x = -8 + 5 + 5 = 2; pixel 0 gives -3, left of the pattern.
          const int64_t x = c.x0 + static_cast<int64_t>(px / c.scale) - then->x;
          const int64_t y = c.y0 + static_cast<int64_t>(py / c.scale) - then->y;
          const bool inside =
              then->torus || (x >= 0 && y >= 0 && x < int64_t{then->width} && y < int64_t{then->height});
          // On the plane a frame can reach past the written pattern, and what lies there counts as
          // empty.
          const unsigned state = inside ? cell_state(field, x, y) : 0;
          // Whole frames, then whole rows, then pixels of three bytes. In the first case pixel 2,1
          // of frame 1 starts at 600 + (20 + 2) * 3 = 666.
          const size_t k = f * frame_bytes + (py * c.width * c.scale + px) * 3;
          // Without the casts a platform with signed char would read bytes above 127 as negative
          // numbers, which equal no colour.
          ASSERT_TRUE(static_cast<unsigned char>(pixels[k]) == STATE_COLOURS[state][0] &&
                      static_cast<unsigned char>(pixels[k + 1]) == STATE_COLOURS[state][1] &&
                      static_cast<unsigned char>(pixels[k + 2]) == STATE_COLOURS[state][2])
              << "pixel " << px << ", " << py << " of cell state " << state;
        }
      }
    }
  }
}

// `err` is compared as the beginning of the message, so a case may leave out the part that depends
// on the system.
struct RefusalCase {
  std::vector<std::string> args;
  int status;
  std::string err;
  // Refused only past the options, where a build without giflib has
  // already refused --gif itself.
  bool past_options = false;
};

// Each refusal must give its exit status and one line of error, print nothing to standard output
// and leave no file. The last cases fail only on opening or writing the GIF, and even then the
// file named by -o must not remain.
TEST(Animation, RunRefusesBadOptionsBeforeWritingAnything) {
  const Scratch scratch;
  const std::string gif = scratch.path("a.gif"), out = scratch.path("out.rle");
  // This is the one file the count at the end allows for.
  write_file(scratch.path("start.rle"), "x = 2, y = 1, rule = Quilt\nAA!\n");
  const std::string start = scratch.path("start.rle");
  // Two cases pass the largest side in different ways: 2000 cells at scale 33 are 66000 pixels,
  // and 65536 cells at scale 1 are a single pixel too many.
  std::vector<RefusalCase> cases = {
      {{"--gif", "", "0", "life"}, 8, "cellquilt-run: --gif: '' is not a file name\n"},
      {{"--gif", gif, "--every", "0", "-o", out, "0", "life"},
       8,
       "cellquilt-run: --every: '0' is not a number from 1 to"},
      {{"--gif", gif, "--every", "-1", "-o", out, "0", "life"}, 8, "cellquilt-run: --every: '-1'"},
      {{"--every", "2", "-o", out, "0", "life"}, 8, "cellquilt-run: --every needs --gif\n"},
      {{"--gif-box", "0,0,4x4", "-o", out, "0", "life"}, 8, "cellquilt-run: --gif-box needs --gif\n"},
      {{"--gif", gif, "--gif-box", "0,0", "-o", out, "0", "life"}, 8, "cellquilt-run: --gif-box: '0,0' is not X,Y,WxH"},
      {{"--gif", gif, "--gif-box", "0,0,0x4", "-o", out, "0", "life"}, 8, "cellquilt-run: --gif-box: '0,0,0x4'"},
      {{"--gif", gif, "--gif-box", "+1,0,4x4", "-o", out, "0", "life"}, 8, "cellquilt-run: --gif-box: '+1,0,4x4'"},
      {{"--gif", gif, "--gif-box", "1,--2,4x4", "-o", out, "0", "life"}, 8, "cellquilt-run: --gif-box: '1,--2,4x4'"},
      {{"--gif", gif, "--gif-box", "1099511627777,0,4x4", "-o", out, "0", "life"},
       8,
       "cellquilt-run: --gif-box: '1099511627777,0,4x4'"},
      {{"--gif", gif, "--gif-box", "0,0,4x4", "-o", out, "0", "life"},
       8,
       "cellquilt-run: --gif-box: the frames of a torus are the whole torus\n",
       true},
      {{"--gif", out, "-o", out, "0", "life"}, 8, "cellquilt-run: --gif and --out name one file\n"},
      {{"--gif", gif, "--png", gif, "-o", out, "0", "life"}, 8, "cellquilt-run: --gif and --png name one file\n"},
      {{"--gif", gif, "--soup", "2000x10", "--scale", "33", "-o", out, "0", "life"},
       8,
       "cellquilt-run: --gif: frames of 2000x10 cells at scale 33 are beyond the largest side of a GIF, 65535 pixels\n",
       true},
      {{"--gif", gif, "--pattern", start, "--gif-box", "0,0,65536x1", "-o", out, "0", "life"},
       8,
       "cellquilt-run: --gif: frames of 65536x1 cells at scale 1 are beyond the largest side",
       true},
      {{"--gif", scratch.path("no/such/folder.gif"), "-o", out, "0", "life"},
       5,
       "cellquilt-run: " + scratch.path("no/such/folder.gif") + ": No such file",
       true},
      {{"--gif", "/dev/full", "-o", out, "0", "life"}, 5, "cellquilt-run: /dev/full: No space left", true},
  };
  // Without giflib such a --gif is refused as --png is without libpng.
  if (!gif_supported())
    for (RefusalCase& c : cases)
      if (c.past_options) c = RefusalCase{c.args, 12, "cellquilt-run: --gif: this build has no giflib\n", true};
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramResult run = run_quilt(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    // Exactly one newline means that a single message was printed and that it was ended properly.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Nothing was left behind: no output, no temporary file.
  EXPECT_EQ(scratch.files(), 1u);
}

}  // namespace
