/*
 * Starts a program as a child process, collects what it writes and turns the way it ended into one
 * number, with a few file and PATH helpers beside that. run_program is start_program followed by
 * finish_program; a caller that needs the child while it runs calls the two itself and passes the
 * RunningProgram from one to the other. Standard output comes back through a pipe and standard
 * error through a temporary file, so finish_program has just one stream to drain, and it removes
 * that file once it is read.
 */
#include "program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

RunningProgram start_program(const std::string& path, const std::vector<std::string>& args,
                             const ProgramStart& start, const ProgramEnvironment& environment) {
  char err_template[] = "/tmp/cellquilt-test-err-XXXXXX";
  const int err_fd = mkstemp(err_template);
  int pipe_fds[2] = {-1, -1};
  if (start.stdout_fd < 0 && pipe(pipe_fds) != 0) std::abort();

  const pid_t pid = fork();
  if (pid == 0) {
    // The signals as an interactive shell leaves them, whatever the test
    // runner was given.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    if (start.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
    for (const std::string& variable : environment.variables) putenv(const_cast<char*>(variable.c_str()));
    if (environment.address_space_limit > 0) {
      const rlimit limit{environment.address_space_limit, environment.address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    dup2(start.stdout_fd >= 0 ? start.stdout_fd : pipe_fds[1], STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // The child drops its copy of the read end: while it held one, it would get no SIGPIPE or
    // EPIPE after the parent closed its own.
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    for (int fd : start.closed) close(fd);
    // Groups and gid go before the uid, since after setuid to an ordinary user the process may no
    // longer change them. A failure here exits with 126, a failed execv with 127.
    if (start.user >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(start.user)) != 0 ||
                            setuid(static_cast<uid_t>(start.user)) != 0))
      _exit(126);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(err_fd);
  // With the parent's copy of the write end still open, the read loop in finish_program would
  // never come to the end of the stream.
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  return RunningProgram{pid, pipe_fds[0], err_template};
}

ProgramResult finish_program(RunningProgram& program) {
  ProgramResult result;
  // The pipe is drained before the wait: a child with more output than the pipe holds would block
  // in its write and never exit.
  if (program.out_fd >= 0) {
    char chunk[1 << 16];
    ssize_t n;
    while ((n = read(program.out_fd, chunk, sizeof chunk)) > 0) result.out.append(chunk, n);
    close(program.out_fd);
    program.out_fd = -1;
  }
  int wstatus = 0;
  waitpid(program.pid, &wstatus, 0);
  // A child ended by SIGABRT, signal 6, gives 128 + 6 = 134.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  std::ifstream err(program.err_path);
  std::ostringstream text;
  text << err.rdbuf();
  result.err = text.str();
  unlink(program.err_path.c_str());
  return result;
}

std::string shown_arguments(const std::vector<std::string>& args) {
  std::string shown = "arguments";
  for (const std::string& a : args) shown += " [" + a + "]";
  return shown;
}

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const ProgramEnvironment& environment) {
  RunningProgram program = start_program(path, args, {}, environment);
  return finish_program(program);
}

ProgramEnvironment with_faults(std::vector<std::string> faults) {
  ProgramEnvironment faulty;
  faulty.variables = std::move(faults);
  faulty.variables.push_back(std::string("LD_PRELOAD=") + FAULT_THREADS +
                             (UNDER_ADDRESS_SANITIZER ? "" : std::string(":") + FAULT_ALLOCATIONS));
  // The sanitizers' runtime would otherwise insist on being loaded first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  faulty.variables.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0");
  return faulty;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
