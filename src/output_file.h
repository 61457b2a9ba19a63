// An output named on the command line, written where a shell's > would
// write it and never left half-written.
//
// A regular file, or a name that does not exist yet, is written to a
// temporary file in the folder of the file it names (its symbolic links
// followed) and renamed over that file only when everything is written, so
// an existing file keeps its old content after any failure, and a link
// stays a link. The file keeps its mode and, where it may, its owner. A
// file that > could not open for writing is refused, not replaced. Where
// no temporary file can be made there, or none renamed over the file, the
// file is written in place, as > writes it. Anything else (a terminal, a
// pipe, /dev/full) is written in place and never renamed over. "-" is
// standard output, and a name of one of the process's own descriptors
// (/dev/stdout, /dev/fd/N) is written through that descriptor, whatever it
// leads to.
//
// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every temporary file, and a
// file made in place, before the signal ends the process as it would
// have; a signal ignored at the start stays ignored.
#pragma once

#include <string>

#include "output.h"

struct OutputFile {
  std::string path;       // as given
  std::string target;     // the file a rename replaces: `path`, its links followed
  std::string temporary;  // empty when written in place
  bool created = false;   // written in place into a file it made, removed on failure
  int slot = -1;          // its place among the files that a signal removes
  Output out;
  bool owns_fd = false;
};

// False, with `error` set to the reason, when it cannot be opened. Opens
// before any other thread starts, so that no signal can come between making
// a file and recording it for removal.
bool open_output_file(OutputFile& file, const std::string& path, std::string& error);

// Flushes, and renames the temporary file over the target; false on any
// write failure, when the temporary file is removed.
bool commit_output_file(OutputFile& file);

// Removes the temporary file, or the file made in place, of a run that
// failed.
void discard_output_file(OutputFile& file);

// Whether two names given for outputs name one file that they would both
// write: the same existing file or descriptor, by one name or through links
// (its device and inode), or the same name for a new file once its folder
// and links are resolved. A character device, such as /dev/null or a
// terminal, takes one output after another, and so is never one file here.
bool same_output_file(const std::string& a, const std::string& b);

// Opens /dev/null on each of standard input, output and error that is
// closed, in the direction that keeps it unusable: reading standard input
// and writing the others still fail, as on a closed descriptor, while no
// output file can take its number.
void hold_standard_descriptors();
