// Running a built program as a user would: arguments, standard output and
// error, exit status.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  std::string out;
  std::string err;
  int status;  // the exit status, or 128 plus the signal that ended it
};

struct ProgramStart {
  int stdout_fd = -1;  // where standard output goes; -1 makes a pipe
  bool ignore_sigpipe = false;
  std::vector<int> closed;  // standard descriptors closed when it starts
  int user = -1;            // for a test run as root, the user and group it runs as
};

// What else a test changes for the program.
struct ProgramEnvironment {
  std::vector<std::string> variables;  // NAME=VALUE, added to the test's own
  size_t address_space_limit = 0;      // RLIMIT_AS in bytes; 0 leaves it
};

struct RunningProgram {
  int pid;
  int out_fd;  // the read end of the pipe, or -1
  std::string err_path;
};

RunningProgram start_program(const std::string& path, const std::vector<std::string>& args,
                             const ProgramStart& start = {}, const ProgramEnvironment& environment = {});
// Waits for the end and gives the status, with standard error read back.
ProgramResult finish_program(RunningProgram& program);
ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const ProgramEnvironment& environment = {});

// The fault libraries preloaded (fault_threads.cpp, and where there is no
// AddressSanitizer fault_allocations.cpp), and `faults` set.
ProgramEnvironment with_faults(std::vector<std::string> faults);

// AddressSanitizer allocates past malloc and cannot run under RLIMIT_AS, so
// tests of allocation failures skip themselves in its build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// The full path of a program on PATH; empty when there is none.
std::string find_program(const std::string& name);

// The arguments bracketed one by one, for a test's trace.
std::string shown_arguments(const std::vector<std::string>& args);

inline ProgramResult run_cellquilt(const std::vector<std::string>& args) {
  return run_program(CELLQUILT_BINARY, args);
}

// An RLE without its `#C ` comment lines (Golly's `#CXRLE` line stays), for
// tests of the field alone, where the comments name another list or start.
inline std::string without_comments(const std::string& rle) {
  std::string kept;
  for (size_t at = 0; at < rle.size();) {
    const size_t end = rle.find('\n', at);
    const size_t next = end == std::string::npos ? rle.size() : end + 1;
    if (rle.compare(at, 3, "#C ") != 0) kept.append(rle, at, next - at);
    at = next;
  }
  return kept;
}
