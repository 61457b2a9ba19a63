// The threads of the ordered output and of its formatters, as cellquilt
// runs them: one that cannot start means fewer threads, never another table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program.h"

namespace {

const std::string SIX_RULES = "life,seeds,23/36,B1,B12S5,B36/S23";

// For each count of cores (the one-thread path, the spare formatter beside
// the writer, two full formatters), every thread from the writer on fails
// to start in turn: the writer (the one-thread path), then each formatter
// (the ones already started, or the calling thread alone, format it all).
TEST(OrderedOutput, ThreadsThatCannotStartLeaveTheTableToThoseThatDid) {
  const std::vector<std::string> args{"2", SIX_RULES};
  const ProgramResult reference = run_cellquilt(args);
  ASSERT_EQ(reference.status, 0);
  for (const char* cores : {"1", "2", "15"}) {
    for (const char* started : {"0", "1", "2"}) {
      SCOPED_TRACE(std::string(cores) + " cores, " + started + " threads start");
      const ProgramResult run = run_program(
          CELLQUILT_BINARY, args,
          with_faults({std::string("CELLQUILT_CORES=") + cores, std::string("CELLQUILT_FAIL_THREADS_AFTER=") + started}));
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.out == reference.out) << run.out.size() << " bytes against " << reference.out.size();
    }
  }
}

}  // namespace
