#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Output open_output(int fd) {
  // A pipe of the default 64 KiB wakes its reader for every few lines; one
  // as large as the buffer takes a whole buffer per write. The system may
  // refuse, which changes nothing else.
  struct stat sink;
  if (fstat(fd, &sink) == 0 && S_ISFIFO(sink.st_mode)) fcntl(fd, F_SETPIPE_SZ, static_cast<int>(OUTPUT_BUFFER_BYTES));
  return Output{fd, std::make_unique<char[]>(OUTPUT_BUFFER_BYTES), OUTPUT_BUFFER_BYTES, 0};
}

bool write_vectors(int fd, iovec* vectors, int count) {
  while (count > 0 && vectors->iov_len == 0) {
    ++vectors;
    --count;
  }
  while (count > 0) {
    ssize_t written = writev(fd, vectors, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking sink that is full for now: wait until it takes more.
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (written <= 0) return false;
    auto left = static_cast<size_t>(written);
    while (count > 0 && left >= vectors->iov_len) {
      left -= vectors->iov_len;
      ++vectors;
      --count;
    }
    if (count > 0) {
      vectors->iov_base = static_cast<char*>(vectors->iov_base) + left;
      vectors->iov_len -= left;
    }
  }
  return true;
}

bool output_flush(Output& out) {
  iovec all{out.buffer.get(), out.used};
  if (!write_vectors(out.fd, &all, 1)) return false;
  out.used = 0;
  return true;
}

bool output_text(Output& out, std::string_view text) {
  while (!text.empty()) {
    if (out.used == out.capacity && !output_flush(out)) return false;
    size_t n = std::min(text.size(), out.capacity - out.used);
    std::memcpy(out.buffer.get() + out.used, text.data(), n);
    out.used += n;
    text.remove_prefix(n);
  }
  return true;
}
