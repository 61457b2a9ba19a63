// Writes BYTES bytes of text lines to standard output in plain 1 MiB writes:
// what writing a table of that size costs the sink alone. A pipe is enlarged
// to 1 MiB, as cellquilt does, so both hand the reader whole buffers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: plain_write BYTES\n", stderr);
    return 1;
  }
  unsigned long long left = std::strtoull(argv[1], nullptr, 10);
  std::vector<char> block(1 << 20);
  struct stat sink;
  if (fstat(STDOUT_FILENO, &sink) == 0 && S_ISFIFO(sink.st_mode))
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(block.size()));
  for (size_t i = 0; i < block.size(); ++i) block[i] = i % 11 == 10 ? '\n' : '0' + i % 10;
  while (left > 0) {
    size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
    ssize_t written = write(STDOUT_FILENO, block.data(), n);
    if (written <= 0) return 5;
    left -= static_cast<unsigned long long>(written);
  }
  return 0;
}
