/*
 * Passes buffers from producers to one writer thread, with the mutex guarding the ring's
 * bookkeeping but not the formatting or the write itself. A producer claims a piece, fills its
 * buffer unlocked and completes it; the writer gathers ready slots, writes them and advances
 * next_to_write, which frees them for later pieces. A failed write sets a flag that releases
 * waiting producers and spares. Finishing joins the writer, so it comes last.
 */
#include "ordered_output.h"

#include <time.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <system_error>

#include "output.h"

// The buffers come from aligned_alloc, which pairs with free, not delete.
void AlignedFree::operator()(char* p) const { std::free(p); }

namespace {

constexpr size_t PAGE_BYTES = 4096;

// Spares are welcome while the writer, over the last window of this many
// nanoseconds, kept its thread busy less than a quarter of the time: a core
// is free then. A writer that copies into a file or a pipe leaves none, and
// a spare would only preempt it.
constexpr int64_t SPARE_WINDOW_NS = 20'000'000;

// The thread CPU clock measures the calling thread, so the writer itself has to read it.
int64_t nanoseconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void write_in_order(OrderedOutput* out) {
  const auto slot_count = static_cast<unsigned>(out->slots.size());
  std::vector<iovec>& vectors = out->vectors;
  int64_t window_start = nanoseconds(CLOCK_MONOTONIC);
  int64_t window_busy = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  std::unique_lock<std::mutex> lock(out->mutex);
  for (;;) {
    // Only the oldest unwritten piece ends this wait; a later one that is ready must not overtake
    // it.
    while (out->next_to_write < out->piece_count && !out->slot_ready[out->next_to_write % slot_count]) {
      out->writer_waiting = true;
      out->writer_idle.notify_all();
      out->piece_ready.wait(lock);
    }
    out->writer_waiting = false;
    if (out->next_to_write == out->piece_count) {
      out->writer_idle.notify_all();
      return;
    }

    // Pieces of empty ranges take no vector.
    uint64_t taken = 0;
    int count = 0;
    // There are never more vectors than slots, so one batch cannot take the same slot twice.
    const uint64_t limit = std::min<uint64_t>(out->piece_count - out->next_to_write, vectors.size());
    for (; taken < limit; ++taken) {
      const size_t slot = (out->next_to_write + taken) % slot_count;
      if (!out->slot_ready[slot]) break;
      if (out->slot_bytes[slot] > 0) vectors[count++] = iovec{out->slots[slot].get(), out->slot_bytes[slot]};
    }
    // The slots being written stay claimed, so no producer touches them.
    lock.unlock();
    const bool written = write_vectors(out->fd, vectors.data(), count);
    const int64_t now = nanoseconds(CLOCK_MONOTONIC);
    const bool window_over = now - window_start >= SPARE_WINDOW_NS;
    bool spare_welcome = false;
    if (window_over) {
      const int64_t busy = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
      // Over a 20 ms window, 4 ms of CPU time welcomes a spare (16 < 20) but 5 ms does not.
      spare_welcome = 4 * (busy - window_busy) < now - window_start;
      window_start = now;
      window_busy = busy;
    }
    lock.lock();
    if (window_over) out->spare_welcome = spare_welcome;
    if (!written) {
      out->failed = true;
      out->slot_freed.notify_all();
      out->writer_idle.notify_all();
      return;
    }
    // The flags are cleared before next_to_write moves, since their positions are counted from it.
    for (uint64_t k = 0; k < taken; ++k) out->slot_ready[(out->next_to_write + k) % slot_count] = false;
    out->next_to_write += taken;
    out->slot_freed.notify_all();
  }
}

}  // namespace

bool start_ordered_output(OrderedOutput& out, int fd, uint64_t piece_count, size_t piece_capacity,
                          unsigned slot_count) {
  out.fd = fd;
  out.piece_count = piece_count;
  // Rounded up to whole pages, as aligned_alloc expects a multiple of the alignment: 5000 becomes
  // 8192.
  const size_t rounded = (piece_capacity + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
  try {
    out.slots.reserve(slot_count);
    for (unsigned k = 0; k < slot_count; ++k) {
      auto* buffer = static_cast<char*>(std::aligned_alloc(PAGE_BYTES, rounded));
      if (!buffer) throw std::bad_alloc();
      out.slots.emplace_back(buffer);
    }
    out.slot_bytes.assign(slot_count, 0);
    out.slot_ready.assign(slot_count, false);
    out.vectors.resize(std::min<unsigned>(slot_count, IOV_MAX));
    // The thread starts last, when the buffers and vectors it uses are in place and no later step
    // can fail under it.
    out.writer = std::thread(write_in_order, &out);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  out.slots.clear();
  return false;
}

char* claim_piece(OrderedOutput& out, uint64_t piece) {
  std::unique_lock<std::mutex> lock(out.mutex);
  out.slot_freed.wait(lock, [&out, piece] {
    // With 4 slots and piece 10 the oldest unwritten, pieces up to 13 pass; 14 shares slot 2 with
    // 10 and waits.
    return out.failed || piece < out.next_to_write + out.slots.size();
  });
  if (out.failed) return nullptr;
  return out.slots[piece % out.slots.size()].get();
}

bool await_idle_writer(OrderedOutput& out) {
  std::unique_lock<std::mutex> lock(out.mutex);
  out.writer_idle.wait(lock, [&out] {
    return (out.writer_waiting && out.spare_welcome) || out.failed ||
           out.next_to_write == out.piece_count;
  });
  // The writer clears writer_waiting before it announces the end, so a finished run gives false
  // here.
  return out.writer_waiting && !out.failed;
}

void complete_piece(OrderedOutput& out, uint64_t piece, const char* end) {
  std::lock_guard<std::mutex> lock(out.mutex);
  const size_t slot = piece % out.slots.size();
  out.slot_bytes[slot] = static_cast<size_t>(end - out.slots[slot].get());
  out.slot_ready[slot] = true;
  // Other pieces need no wake-up: the writer finds them ready when it gathers its next batch.
  if (piece == out.next_to_write) out.piece_ready.notify_one();
}

bool finish_ordered_output(OrderedOutput& out) {
  // After the join nothing else changes failed, so it is read without the mutex.
  out.writer.join();
  return !out.failed;
}
