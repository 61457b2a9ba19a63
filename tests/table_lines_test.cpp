/*
 * Checks that table output does not depend on how many threads produce it, and that a failing
 * write is reported. The first test takes the bytes written with zero threads as the reference and
 * compares the threaded runs against them; the second writes to a full device.
 */
#include "table_lines.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lines as one path writes them, read back from a memory file.
std::string table_lines(const RuleList& rules, CollisionAction action, unsigned threads, unsigned spares = 0) {
  const int fd = memfd_create("table", 0);
  EXPECT_GE(fd, 0);
  Output out = open_output(fd);
  EXPECT_TRUE(write_table_lines(out, rules, action, threads, spares));
  // Flush before measuring, since bytes still held in the Output would be missing from the file.
  EXPECT_TRUE(output_flush(out));
  std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  // pread takes its own offset, so the seek to the end does not matter here.
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return bytes;
}

TEST(TableLines, ThreadedPathWritesTheSameBytesAsTheSingleThread) {
  for (const char* list : {"life", "life,seeds", "B1,B1", "life,seeds,23/36", "life,life,seeds,23/36,B12S5",
                           "seeds,B1,B2S12,B3678/S34678,B36/S23,life"}) {
    const RuleList rules = *parse_rule_list(list);
    for (CollisionAction action : {MUTUAL_OLD, MUTUAL_NEW, LEFT_OLD, LEFT_NEW}) {
      SCOPED_TRACE(std::string(list) + " action " + std::to_string(action));
      const std::string single = table_lines(rules, action, 0);
      // Without this, two empty results would pass as equal.
      EXPECT_GT(single.size(), 0u);
      const std::pair<unsigned, unsigned> threaded[] = {{1, 0}, {2, 0}, {5, 0}, {1, 1}, {2, 1}};
      for (auto [threads, spares] : threaded) {
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both tables.
        EXPECT_TRUE(table_lines(rules, action, threads, spares) == single)
            << threads << " threads, " << spares << " spare";
      }
    }
  }
}

// A write that fails ends the work on every path, and the call returns, so
// no thread is left waiting.
TEST(TableLines, StopsEveryThreadWhenAWriteFails) {
  const RuleList rules = *parse_rule_list("life,seeds,23/36,B1,B12S5,B36/S23");
  for (unsigned threads : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // Opening succeeds, but writes fail with ENOSPC.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Output out = open_output(full);
    // Either call may report the failure, as buffered bytes can reach the device only at the
    // flush.
    EXPECT_FALSE(write_table_lines(out, rules, MUTUAL_OLD, threads) && output_flush(out));
    close(full);
  }
}

}  // namespace
