// An output named on the command line, never left half-written.
//
// A regular file, or a name that does not exist yet, is written to a
// temporary file in the same folder and renamed over the name only when
// everything is written, so an existing file keeps its old content after
// any failure. Anything else (a terminal, a pipe, /dev/stdout, /dev/full)
// is written in place and never renamed over. "-" is standard output.
#pragma once

#include <string>

#include "output.h"

struct OutputFile {
  std::string path;       // as given
  std::string temporary;  // empty when written in place
  Output out;
  bool owns_fd = false;
};

// False, with `error` set to the reason, when it cannot be opened.
bool open_output_file(OutputFile& file, const std::string& path, std::string& error);

// Flushes, and renames the temporary file over the name; false on any
// write failure, when the temporary file is removed.
bool commit_output_file(OutputFile& file);

// Removes the temporary file of a run that failed.
void discard_output_file(OutputFile& file);

// Opens /dev/null on each of standard input, output and error that is
// closed, in the direction that keeps it unusable: reading standard input
// and writing the others still fail, as on a closed descriptor, while no
// output file can take its number.
void hold_standard_descriptors();
