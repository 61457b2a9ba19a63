/*
 * Reads a descriptor to its end in 64 KiB chunks; bytes that arrived before an error stay in the
 * caller's string.
 */
#include "input_file.h"

#include <unistd.h>

#include <cerrno>

bool read_all(int fd, std::string& text) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
}
