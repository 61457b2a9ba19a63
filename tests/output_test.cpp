// Standard output through its buffer: room never promised beyond the
// buffer, and a sink that is full for now waited for, not refused.
#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program.h"
#include "table_lines.h"

namespace {

TEST(Output, RefusesRoomBeyondTheBufferInsteadOfOverrunningIt) {
  const int fd = memfd_create("output", 0);
  ASSERT_GE(fd, 0);
  Output out = open_output(fd);
  ASSERT_TRUE(output_text(out, "# header\n"));
  EXPECT_EQ(output_room(out, out.capacity + 1), nullptr);
  // The whole buffer can be had, after a flush of what it held.
  EXPECT_EQ(output_room(out, out.capacity), out.buffer.get());
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 9);

  // Every table's ranges fit the buffer; a buffer too small for them is an
  // error for the table, not a heap overflow.
  for (unsigned states = 2; states <= 12; ++states)
    EXPECT_LE(table_ranges(states).capacity, OUTPUT_BUFFER_BYTES) << states << " states";
  Output small{fd, std::make_unique<char[]>(4096), 4096, 0};
  EXPECT_FALSE(write_table_lines(small, *parse_rule_list("life,seeds,23/36"), MUTUAL_OLD, 0));
  close(fd);
}

// The reader is alive but starts late, so the pipe is full long before the
// end: the program waits for room, and the table is whole.
TEST(Output, WaitsForANonBlockingPipeToTakeMore) {
  const std::vector<std::string> cases[] = {
      {CELLQUILT_BINARY, "0", "life,seeds,23/36,B1,B12S5"},
      {CELLQUILT_GOLLY_BINARY, "0", "life,seeds,23/36,B1,B12S5,B36/S23,B2/S,B3678/S34678,B35678/S5678", "Quilt"},
  };
  for (const std::vector<std::string>& c : cases) {
    const std::vector<std::string> args(c.begin() + 1, c.end());
    SCOPED_TRACE(c[0] + " " + shown_arguments(args));
    const ProgramResult reference = run_program(c[0], args);
    ASSERT_EQ(reference.status, 0);
    ASSERT_GT(reference.out.size(), size_t{4} << 20);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    ProgramStart start;
    start.stdout_fd = fds[1];
    RunningProgram program = start_program(c[0], args, start);
    close(fds[1]);
    // Wait for the pipe to fill, then read it slowly.
    pollfd full{fds[0], POLLIN, 0};
    ASSERT_EQ(poll(&full, 1, 10'000), 1);
    usleep(200'000);
    std::string out;
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const ssize_t n = read(fds[0], chunk.data(), chunk.size());
      if (n == 0) break;
      if (n < 0) {
        ASSERT_EQ(errno, EAGAIN);
        pollfd more{fds[0], POLLIN, 0};
        poll(&more, 1, -1);
        continue;
      }
      out.append(chunk.data(), static_cast<size_t>(n));
    }
    close(fds[0]);
    const ProgramResult run = finish_program(program);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(out == reference.out) << out.size() << " bytes against " << reference.out.size();
  }
}

}  // namespace
