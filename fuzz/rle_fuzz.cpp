// Fuzzes cellquilt-run's reader of Golly's RLE. The input's first byte
// gives the number of rules (1 to 11), the rest is the text. For every
// input:
// - the text read whole and read from a descriptor give the same pattern,
//   or the same refusal;
// - a refusal is one line that starts with where the fault is;
// - an accepted pattern's runs come in reading order, apart, of states
//   within the list, inside its extent and, on a torus, inside its size;
// - a pattern small enough to paint is painted on the plane and written
//   with its place and generation, and what is written reads back to the
//   same runs, moved to the live cells' box, the place moved with them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output.h"
#include "rle.h"

namespace {

// On standard output: the fuzzer runs with standard error closed.
[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stdout, "invariant broken: %s\ntext [%s]\n", what, text.c_str());
  std::fflush(stdout);
  std::abort();
}

int scratch_fd() {
  static const int fd = memfd_create("cellquilt-rle-fuzz", 0);
  return fd;
}

void put_text(const std::string& text) {
  const int fd = scratch_fd();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      lseek(fd, 0, SEEK_SET) != 0)
    std::abort();
}

std::string take_text() {
  const int fd = scratch_fd();
  std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) std::abort();
  return text;
}

bool same_runs(const RlePattern& a, const RlePattern& b, int64_t dx, int64_t dy) {
  if (a.runs.size() != b.runs.size()) return false;
  for (size_t k = 0; k < a.runs.size(); ++k) {
    const RleRun& p = a.runs[k];
    const RleRun& q = b.runs[k];
    if (int64_t{p.x} - dx != q.x || int64_t{p.y} - dy != q.y || p.length != q.length || p.state != q.state)
      return false;
  }
  return true;
}

void check_runs(const RlePattern& pattern, unsigned rules, const std::string& text) {
  uint64_t extent_width = 0, extent_height = 0;
  for (size_t k = 0; k < pattern.runs.size(); ++k) {
    const RleRun& run = pattern.runs[k];
    if (run.length == 0 || run.state == 0 || run.state > rules) fail("a run of no cells or of no state", text);
    if (k > 0) {
      const RleRun& before = pattern.runs[k - 1];
      if (run.y < before.y || (run.y == before.y && run.x < uint64_t{before.x} + before.length))
        fail("runs out of reading order, or overlapping", text);
      if (run.y == before.y && run.x == uint64_t{before.x} + before.length && run.state == before.state)
        fail("two touching runs of one state", text);
    }
    extent_width = std::max(extent_width, uint64_t{run.x} + run.length);
    extent_height = std::max(extent_height, uint64_t{run.y} + 1);
  }
  if (extent_width != pattern.extent_width || extent_height != pattern.extent_height)
    fail("the extent is not the runs'", text);
  if (pattern.torus && (pattern.extent_width > pattern.width || pattern.extent_height > pattern.height ||
                        pattern.width > pattern.torus_width || pattern.height > pattern.torus_height))
    fail("a torus pattern beyond its size", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned rules = 1 + data[0] % MAX_RULES;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string error;
  const std::optional<RlePattern> pattern = parse_rle(text, rules, error);
  put_text(text);
  std::string streamed_error;
  int read_error = 0;
  const std::optional<RlePattern> streamed = read_rle(scratch_fd(), rules, streamed_error, read_error);
  if (read_error != 0) fail("a read error from memory", text);
  if (pattern.has_value() != streamed.has_value() || error != streamed_error)
    fail("the text whole and streamed read otherwise", text);
  if (!pattern) {
    if (error.rfind("line ", 0) != 0 || error.find(", column ") == std::string::npos ||
        error.find('\n') != std::string::npos)
      fail("a refusal that is not one located line", text);
    return 0;
  }
  if (!same_runs(*pattern, *streamed, 0, 0) || pattern->x != streamed->x || pattern->y != streamed->y ||
      pattern->generation != streamed->generation || pattern->width != streamed->width)
    fail("the text whole and streamed give other patterns", text);
  check_runs(*pattern, rules, text);

  // Painting takes the tiles' memory: only small patterns.
  if (pattern_tiles(*pattern, 0, 0) > 64) return 0;
  Tiles field;
  if (!allocate_field(field, rules, 0, 0, false) || !paint_pattern(field, *pattern, 0, 0)) std::abort();
  const RlePlace place{pattern->x, pattern->y, pattern->generation};
  put_text("");
  static Output out = open_output(scratch_fd());
  out.used = 0;
  if (!write_rle(out, field, "Q", place) || !output_flush(out)) std::abort();
  const std::string written = take_text();
  std::string again_error;
  const std::optional<RlePattern> again = parse_rle(written, rules, again_error);
  if (!again) fail(("what is written does not read: " + again_error + "\n" + written).c_str(), text);
  const LiveBox box = live_box(field);
  const int64_t x0 = box.empty ? 0 : box.x0, y0 = box.empty ? 0 : box.y0;
  if (!same_runs(*pattern, *again, x0, y0)) fail(("what is written reads as other cells\n" + written).c_str(), text);
  if (!again->placed || again->x != pattern->x + x0 || again->y != pattern->y + y0 ||
      again->generation != pattern->generation)
    fail(("what is written has another place or generation\n" + written).c_str(), text);
  return 0;
}
