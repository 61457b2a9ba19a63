#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The files that a signal removes, as fixed C strings: the handler may only
// read them, neither allocate nor lock.
constexpr int REMOVAL_SLOTS = 8;
char removal_paths[REMOVAL_SLOTS][PATH_MAX];
std::atomic<bool> removal_used[REMOVAL_SLOTS];

constexpr int REMOVING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t removing_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : REMOVING_SIGNALS) sigaddset(&set, s);
  return set;
}

// Only unlink, signal and raise, which a signal handler may call. The
// signal stays blocked until the handler returns, and then ends the
// process by its default action, so that the shell sees it as usual.
void remove_files_and_end(int signal_number) {
  for (int k = 0; k < REMOVAL_SLOTS; ++k)
    if (removal_used[k].load(std::memory_order_acquire)) unlink(removal_paths[k]);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_removal() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : REMOVING_SIGNALS) {
    struct sigaction old;
    // An ignored SIGPIPE turns a closed pipe into a write error, and an
    // ignored SIGHUP is nohup's: both stay as they were given.
    if (sigaction(s, nullptr, &old) != 0 || (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)) continue;
    struct sigaction action {};
    action.sa_handler = remove_files_and_end;
    action.sa_mask = removing_signals();
    sigaction(s, &action, nullptr);
  }
}

// -1 when the table is full or the name too long for it.
int record_removal(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int k = 0; k < REMOVAL_SLOTS; ++k) {
    if (removal_used[k].load(std::memory_order_acquire)) continue;
    std::memcpy(removal_paths[k], name.c_str(), name.size() + 1);
    removal_used[k].store(true, std::memory_order_release);
    return k;
  }
  return -1;
}

void forget_removal(int& slot) {
  if (slot >= 0) removal_used[slot].store(false, std::memory_order_release);
  slot = -1;
}

// A new file, the temporary one beside the target or the target itself,
// recorded for removal with the signals blocked, so that none comes
// between making it and recording it; -1 with errno set when none can be
// made.
int make_file(OutputFile& file, bool in_place) {
  install_removal();
  const sigset_t block = removing_signals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  int fd;
  if (in_place) {
    fd = open(file.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } else {
    // The same folder as the target, so that the rename stays on one file
    // system.
    file.temporary = file.target + ".tmp-XXXXXX";
    fd = mkostemp(file.temporary.data(), O_CLOEXEC);
  }
  const std::string& made = in_place ? file.target : file.temporary;
  if (fd >= 0 && (file.slot = record_removal(made)) < 0) {
    unlink(made.c_str());
    close(fd);
    fd = -1;
    errno = ENAMETOOLONG;
  }
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  if (fd < 0)
    file.temporary.clear();
  else
    file.created = in_place;
  return fd;
}

// As > keeps them, since it writes the same file. The owner first: giving
// a file away clears the set-user-ID bits that the mode restores. A user
// who may not give the file away keeps at least its group where they may,
// and the new file is otherwise their own, as any file they make.
void keep_owner_and_mode(int fd, const struct stat& st) {
  const bool owner_kept = fchown(fd, st.st_uid, st.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
  static_cast<void>(owner_kept);
  fchmod(fd, st.st_mode & 07777);
}

// The magic number of the proc file system (PROC_SUPER_MAGIC).
constexpr long PROC_FILE_SYSTEM = 0x9fa0;

struct Resolved {
  std::string name;         // the last link's target, or the name itself
  bool descriptor = false;  // a link of /proc/*/fd, where /dev/stdout leads
};

// The number of this process's own descriptor that a link of /proc names
// (/proc/self/fd/N, where /dev/stdout and /dev/fd/N lead), or -1.
int own_descriptor(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string number = slash == std::string::npos ? name : name.substr(slash + 1);
  if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
  char* folder = realpath(slash == std::string::npos ? "." : name.substr(0, slash + 1).c_str(), nullptr);
  if (!folder) return -1;
  const bool own = folder == "/proc/" + std::to_string(getpid()) + "/fd";
  std::free(folder);
  return own ? std::atoi(number.c_str()) : -1;
}

// A copy of a descriptor that can be written, or -1 with errno set: one
// opened for reading only (or held so by hold_standard_descriptors) would
// fail at the first write, so it fails here, before the run.
int writable_copy(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Follows the links of the last part of the name, which is what a rename
// would replace (links among its folders lead to the same place either
// way); false, with errno set, for a loop or a link that cannot be read.
bool resolve_links(const std::string& path, Resolved& resolved) {
  std::string name = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    // Such a link names an open descriptor, whose file the shell or
    // others may go on writing, or may be deleted or a pipe; its text is
    // no place to rename into.
    struct statfs fs;
    if (statfs(folder.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == PROC_FILE_SYSTEM) {
      resolved.descriptor = true;
      break;
    }
    if (links == 40) {  // the kernel's own limit
      errno = ELOOP;
      return false;
    }
    char to[PATH_MAX];
    const ssize_t n = readlink(name.c_str(), to, sizeof to);
    if (n < 0) return false;
    if (static_cast<size_t>(n) == sizeof to) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string text(to, static_cast<size_t>(n));
    name = text[0] == '/' || slash == std::string::npos ? text : name.substr(0, slash + 1) + text;
  }
  resolved.name = name;
  return true;
}

struct Identity {
  bool shared = false;  // a character device: no identity to compare
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // of a new file, absolute where its folder exists
};

Identity identify(const std::string& path) {
  Identity id;
  struct stat st;
  if (path == "-" ? fstat(STDOUT_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0) {
    id.shared = S_ISCHR(st.st_mode);
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
  }
  Resolved resolved;
  id.name = resolve_links(path, resolved) ? resolved.name : path;
  const size_t slash = id.name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : id.name.substr(0, slash);
  if (char* real = realpath(folder.c_str(), nullptr)) {
    const std::string base = slash == std::string::npos ? id.name : id.name.substr(slash + 1);
    id.name = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + base;
    std::free(real);
  }
  return id;
}

// A folder with the sticky bit, such as /tmp, lets only the owners of a
// file or of the folder (or root) rename over the file, though others may
// write it.
bool rename_refused(const std::string& target, const struct stat& st) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  struct stat holder;
  const uid_t me = geteuid();
  return stat(folder.c_str(), &holder) == 0 && (holder.st_mode & S_ISVTX) && me != 0 && st.st_uid != me &&
         holder.st_uid != me;
}

// A regular file or a new name: a temporary file beside the target, else
// the target itself; -1 with errno set when neither can be written.
int open_regular(OutputFile& file, bool exists, const struct stat& st) {
  // > opens the file itself for writing: what it could not open (a mode
  // without write permission, except to root; a read-only file system) is
  // refused, not replaced by a rename, which only asks the folder.
  const int writable = exists ? open(file.target.c_str(), O_WRONLY | O_CLOEXEC) : -1;
  if (exists && writable < 0) return -1;
  const int fd = exists && rename_refused(file.target, st) ? -1 : make_file(file, false);
  if (fd >= 0) {
    if (exists) {
      keep_owner_and_mode(fd, st);
      close(writable);
    } else {
      // A new file gets the mode a plain create would give it.
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
    return fd;
  }
  // No temporary file beside it (a folder the run may not write), or none
  // that could be renamed over it, yet the target can be written: in
  // place, emptied as > empties it.
  if (!exists) return make_file(file, true);
  if (ftruncate(writable, 0) != 0) {
    const int error = errno;
    close(writable);
    errno = error;
    return -1;
  }
  return writable;
}

}  // namespace

bool open_output_file(OutputFile& file, const std::string& path, std::string& error) {
  file.path = path;
  file.target = path;
  file.temporary.clear();
  file.created = false;
  file.slot = -1;
  file.owns_fd = false;
  Resolved resolved;
  if (path != "-") {
    if (!resolve_links(path, resolved)) {
      error = std::strerror(errno);
      return false;
    }
    file.target = resolved.name;
  }
  // One of this process's own descriptors is written through a copy of
  // it, as "-" writes standard output: where it leads, at its offset, and
  // appending when the shell opened it to append.
  const int own = path == "-" ? STDOUT_FILENO : resolved.descriptor ? own_descriptor(resolved.name) : -1;
  struct stat st;
  const bool exists = own < 0 && stat(path.c_str(), &st) == 0;
  int fd;
  if (own >= 0)
    fd = writable_copy(own);
  else if (exists && (resolved.descriptor || !S_ISREG(st.st_mode)))
    fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  else
    fd = open_regular(file, exists, st);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  file.out = open_output(fd);
  file.owns_fd = true;
  return true;
}

bool commit_output_file(OutputFile& file) {
  bool ok = output_flush(file.out);
  if (file.owns_fd) {
    ok = close(file.out.fd) == 0 && ok;
    file.owns_fd = false;
  }
  if (ok && !file.temporary.empty()) {
    ok = rename(file.temporary.c_str(), file.target.c_str()) == 0;
    if (ok) file.temporary.clear();
  }
  if (!ok) {
    discard_output_file(file);
    return false;
  }
  file.created = false;
  forget_removal(file.slot);
  return true;
}

void discard_output_file(OutputFile& file) {
  // The failure's errno is what the caller reports.
  const int error = errno;
  if (file.owns_fd) {
    close(file.out.fd);
    file.owns_fd = false;
  }
  if (!file.temporary.empty()) unlink(file.temporary.c_str());
  if (file.created) unlink(file.target.c_str());
  file.temporary.clear();
  file.created = false;
  forget_removal(file.slot);
  errno = error;
}

bool same_output_file(const std::string& a, const std::string& b) {
  const Identity x = identify(a), y = identify(b);
  if (x.shared || y.shared || x.exists != y.exists) return false;
  return x.exists ? x.device == y.device && x.inode == y.inode : x.name == y.name;
}

void hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number, the lower ones being open or held already.
    const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}
