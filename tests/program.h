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
};

struct RunningProgram {
  int pid;
  int out_fd;  // the read end of the pipe, or -1
  std::string err_path;
};

RunningProgram start_program(const std::string& path, const std::vector<std::string>& args,
                             const ProgramStart& start = {});
// Waits for the end and gives the status, with standard error read back.
ProgramResult finish_program(RunningProgram& program);
ProgramResult run_program(const std::string& path, const std::vector<std::string>& args);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// The full path of a program on PATH; empty when there is none.
std::string find_program(const std::string& name);

// The arguments bracketed one by one, for a test's trace.
std::string shown_arguments(const std::vector<std::string>& args);

inline ProgramResult run_cellquilt(const std::vector<std::string>& args) {
  return run_program(CELLQUILT_BINARY, args);
}
