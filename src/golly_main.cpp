/*
 * Sends a Golly rule file to standard output and exits with the status `report` gives.
 */
#include <unistd.h>

#include "golly_export.h"

int main(int argc, char** argv) {
  Output out = open_output(STDOUT_FILENO);
  return report(run_golly_export(argc, argv, out), GOLLY_USAGE);
}
