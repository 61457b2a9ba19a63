// Standard output through one large buffer: few write calls, and a write
// failure seen at once.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string_view>

// The capacity of the buffer: the most that one output_room can promise.
constexpr size_t OUTPUT_BUFFER_BYTES = size_t{1} << 20;

struct Output {
  int fd;
  std::unique_ptr<char[]> buffer;
  size_t capacity;
  size_t used;
};

Output open_output(int fd);

// Writes every byte of the vectors, resuming after partial writes and
// interrupts, and waiting while a non-blocking sink is full; false if the
// sink refused any of it. The vectors are used up.
bool write_vectors(int fd, iovec* vectors, int count);

// Writes out everything buffered; false if the sink refused any of it.
bool output_flush(Output& out);

// At least `bytes` free bytes at the end of the buffer, flushing first when
// there are fewer; nullptr when that flush failed, or when no buffer of this
// capacity could hold `bytes`. Fill them and hand the end of what was written
// to output_commit.
inline char* output_room(Output& out, size_t bytes) {
  if (bytes > out.capacity) return nullptr;
  if (out.capacity - out.used < bytes && !output_flush(out)) return nullptr;
  return out.buffer.get() + out.used;
}

inline void output_commit(Output& out, const char* end) {
  out.used = static_cast<size_t>(end - out.buffer.get());
}

// Appends text of any length; false if a flush on the way failed.
bool output_text(Output& out, std::string_view text);
