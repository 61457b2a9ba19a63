#include <unistd.h>

#include "driver.h"

int main(int argc, char** argv) {
  Output out = open_output(STDOUT_FILENO);
  return report(run(argc, argv, out), CELLQUILT_USAGE);
}
