#include <unistd.h>

#include <new>

#include "driver.h"
#include "out_of_memory.h"

int main(int argc, char** argv) {
  // Where no smaller way exists, an allocation that fails ends the run here,
  // before anything more is written: what is still buffered is dropped.
  Ending ending{Outcome::OUT_OF_MEMORY};
  if (room_to_report_out_of_memory()) {
    try {
      Output out = open_output(STDOUT_FILENO);
      ending = run(argc, argv, out);
    } catch (const std::bad_alloc&) {
      ending = Ending{Outcome::OUT_OF_MEMORY};
    }
  }
  return report(ending, CELLQUILT_USAGE);
}
