// Writing pieces of output that several threads produce out of order,
// strictly in piece order, on a writer thread of its own.
//
// Piece p is formatted into slot p mod slot_count of a small ring of large,
// page-aligned buffers; the writer takes the ready slots from the oldest
// unwritten piece on and writes as many consecutive ones as are ready with
// one writev. A producer waits for its slot only while piece p - slot_count
// is unwritten, and pieces are claimed in increasing order, so the producer
// of the oldest unwritten piece never waits: no deadlock, and memory stays
// at slot_count buffers whatever the output's size.
//
// A spare producer, for a core the writer shares, takes a piece only while
// the writer waits for one and has lately been idle most of the time (a sink
// that takes bytes for next to nothing): then the spare adds speed, where
// otherwise it would take the core of a writer kept busy by its sink.
#pragma once

#include <sys/uio.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AlignedFree {
  void operator()(char* p) const;
};

struct OrderedOutput {
  int fd;
  uint64_t piece_count;
  std::vector<std::unique_ptr<char, AlignedFree>> slots;
  std::vector<size_t> slot_bytes;
  std::vector<bool> slot_ready;
  std::vector<iovec> vectors;  // the writer's, for one writev
  uint64_t next_to_write = 0;
  bool failed = false;
  bool writer_waiting = false;
  bool spare_welcome = false;  // the writer was mostly idle lately
  std::mutex mutex;
  std::condition_variable slot_freed;
  std::condition_variable piece_ready;
  std::condition_variable writer_idle;
  std::thread writer;
};

// Starts the writer for pieces 0 to piece_count - 1 of at most
// piece_capacity bytes each; false, with nothing started and every buffer
// given back, when the memory or the thread cannot be had.
bool start_ordered_output(OrderedOutput& out, int fd, uint64_t piece_count, size_t piece_capacity,
                          unsigned slot_count);

// The buffer for piece p, once its slot is free; nullptr once a write has
// failed, which ends the work.
char* claim_piece(OrderedOutput& out, uint64_t piece);

// Waits until the writer has nothing ready to write and was mostly idle
// lately; false once every piece is written or a write has failed.
bool await_idle_writer(OrderedOutput& out);

// Piece p is formatted up to `end` and may be written.
void complete_piece(OrderedOutput& out, uint64_t piece, const char* end);

// Waits for every piece to be written, or for the first failure, and stops
// the writer; false if any write failed. Every producer has finished first.
bool finish_ordered_output(OrderedOutput& out);
