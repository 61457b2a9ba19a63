// Both programs when memory runs out: a smaller way where there is one (fewer
// threads, the one-thread path), else "Out of memory" and status 7 with
// nothing more written.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "program.h"

namespace {

struct MemoryCase {
  std::string program;
  std::vector<std::string> args;
  std::string cores;     // as the program counts them
  std::string refused;   // standard output when it runs out: nothing more than this
};

const MemoryCase CASES[] = {
    {CELLQUILT_BINARY, {"0", "life,seeds,23/36,B1,B12S5"}, "1", "# life,seeds,23/36,B1,B12S5\n"},
    {CELLQUILT_BINARY, {"0", "life,seeds,23/36,B1,B12S5"}, "2", "# life,seeds,23/36,B1,B12S5\n"},
    {CELLQUILT_BINARY, {"3", "life,seeds,23/36,B1,B12S5"}, "15", "# life,seeds,23/36,B1,B12S5\n"},
    {CELLQUILT_GOLLY_BINARY, {"2", "life,seeds,23/36", "Quilt"}, "15", ""},
};

// Standard output of a run that ran out: empty, or a prefix of `refused`.
bool wrote_nothing_more(const std::string& out, const std::string& refused) {
  return refused.compare(0, out.size(), out) == 0;
}

// A run under too little memory ends as the reference run does, or with
// status 7, "Out of memory" alone and nothing more written than `refused`.
testing::AssertionResult ended_soundly(const ProgramResult& run, const ProgramResult& reference,
                                       const std::string& refused) {
  if (run.status == 0) {
    if (run.err != "") return testing::AssertionFailure() << "status 0 with " << run.err;
    if (run.out != reference.out)
      return testing::AssertionFailure() << run.out.size() << " bytes against " << reference.out.size();
    return testing::AssertionSuccess();
  }
  if (run.status != 7 || run.err != "Out of memory\n")
    return testing::AssertionFailure() << "status " << run.status << ": " << run.err;
  if (!wrote_nothing_more(run.out, refused)) return testing::AssertionFailure() << run.out.substr(0, 200);
  return testing::AssertionSuccess();
}

// Every allocation of the run fails in turn, one at a time.
TEST(OutOfMemory, EachAllocationThatFailsGivesTheSameOutputOrStatusSeven) {
  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer allocates past the fault library";
  for (const MemoryCase& c : CASES) {
    SCOPED_TRACE(c.program + " " + shown_arguments(c.args) + ", " + c.cores + " cores");
    const ProgramResult reference = run_program(c.program, c.args);
    ASSERT_EQ(reference.status, 0);

    char count_path[] = "/tmp/cellquilt-test-allocations-XXXXXX";
    close(mkstemp(count_path));
    const ProgramResult counted = run_program(
        c.program, c.args, with_faults({"CELLQUILT_CORES=" + c.cores, std::string("CELLQUILT_COUNT_ALLOCATIONS=") + count_path}));
    ASSERT_EQ(counted.status, 0);
    long allocations = 0;
    std::ifstream(count_path) >> allocations;
    unlink(count_path);
    ASSERT_GT(allocations, 0);

    // The tree's maps make thousands: a sample of them is enough there.
    const long step = std::max(1L, allocations / 400);
    int refused = 0;
    for (long n = 0; n < allocations; n += step) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " fails");
      const ProgramResult run = run_program(
          c.program, c.args, with_faults({"CELLQUILT_CORES=" + c.cores, "CELLQUILT_FAIL_ALLOCATION=" + std::to_string(n)}));
      ASSERT_TRUE(ended_soundly(run, reference, c.refused));
      refused += run.status != 0;
    }
    // The output buffer at least has no smaller way.
    EXPECT_GT(refused, 0);
  }
}

// Under a limit on the address space, where thread stacks, buffers and the
// tree's maps run out in turn, and below which the program cannot start.
TEST(OutOfMemory, EveryAddressSpaceLimitGivesTheSameOutputOrStatusSeven) {
  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  const MemoryCase cases[] = {
      {CELLQUILT_BINARY, {"0", "life,seeds,23/36,B1,B12S5,B36/S23"}, "", "# life,seeds,23/36,B1,B12S5,B36/S23\n"},
      {CELLQUILT_GOLLY_BINARY, {"0", "life,seeds,23/36,B1,B12S5,B36/S23,B2/S,B3678/S34678", "Quilt"}, "", ""},
  };
  for (const MemoryCase& c : cases) {
    const ProgramResult reference = run_program(c.program, c.args);
    ASSERT_EQ(reference.status, 0);
    int written = 0, refused = 0;
    for (size_t kib = 1024; kib <= 48 * 1024; kib += 256) {
      SCOPED_TRACE(c.program + " " + shown_arguments(c.args) + " under " + std::to_string(kib) + " KiB");
      ProgramEnvironment limited;
      limited.address_space_limit = kib * 1024;
      const ProgramResult run = run_program(c.program, c.args, limited);
      if (run.status == 127) continue;  // too little to load the program at all
      EXPECT_TRUE(ended_soundly(run, reference, c.refused));
      (run.status == 0 ? written : refused) += 1;
    }
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
