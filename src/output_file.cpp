#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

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

}  // namespace

bool open_output_file(OutputFile& file, const std::string& path, std::string& error) {
  file.path = path;
  file.temporary.clear();
  struct stat st;
  int fd;
  if (path == "-") {
    fd = writable_copy(STDOUT_FILENO);
  } else if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  } else {
    // The same folder, so that the rename stays on one file system. The
    // name is made before the file, so that nothing can fail between
    // creating the file and recording it.
    file.temporary = path + ".tmp-XXXXXX";
    fd = mkostemp(file.temporary.data(), O_CLOEXEC);
    if (fd < 0) {
      file.temporary.clear();
    } else {
      // A new file gets the mode a plain create would give it.
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0666 & ~mask);
    }
  }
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
  if (!file.temporary.empty()) {
    if (ok && rename(file.temporary.c_str(), file.path.c_str()) == 0) {
      file.temporary.clear();
      return true;
    }
    discard_output_file(file);
    return false;
  }
  return ok;
}

void discard_output_file(OutputFile& file) {
  if (file.owns_fd) {
    close(file.out.fd);
    file.owns_fd = false;
  }
  if (!file.temporary.empty()) {
    unlink(file.temporary.c_str());
    file.temporary.clear();
  }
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
