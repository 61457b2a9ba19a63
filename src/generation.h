// One generation of a quilt, bit-parallel, on a pool of threads.
//
// Each rule's neighbour count comes out of a few shifted full adders as
// four bit planes, 64 cells to a word; its birth and survival are boolean
// functions of those four planes made once from its masks; the collision
// action is a handful of AND, OR and NOT over the planes of all rules. The
// threads live for the whole run: the calling thread starts a generation,
// every thread claims blocks of its rows, and the calling thread waits for
// the last; nothing allocates while a generation runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "collision.h"
#include "field.h"

// A boolean function of a neighbour count 0 to 8, as the constants of a
// multiplexer tree over the count's four bit planes: the count's bits
// choose between all-zero and all-one words. Each constant is repeated
// once a vector lane, so the loop loads it instead of broadcasting it.
constexpr unsigned CONSTANT_LANES = 4;
struct CountFunction {
  uint64_t pair_low[4][CONSTANT_LANES];   // f(2i), as a word of all its bits
  uint64_t pair_diff[4][CONSTANT_LANES];  // f(2i) ^ f(2i + 1)
  uint64_t eight[CONSTANT_LANES];         // f(0) ^ f(8)
};
CountFunction count_function(uint32_t mask);

struct RuleFunctions {
  CountFunction birth;
  CountFunction survival;
};

// A thread's share: its own band of blocks, which it takes first, so that
// from one generation to the next it mostly reads the rows it wrote; and
// its scratch: for every plane, the sums of three rows (the row above, the
// row itself, the row below) that roll down a block, so that each row of
// the old generation is summed once a block.
struct Scratch {
  size_t words = 0;  // of a row, which the sums were made for
  std::unique_ptr<uint64_t[]> sums;
  uint32_t band_begin = 0;
  uint32_t band_end = 0;
  // The generation's tag in the high half, the band's next unclaimed block
  // in the low half: a thread that wakes late cannot claim a later
  // generation's blocks as its own.
  alignas(64) std::atomic<uint64_t> next_block{0};
};

struct Simulation {
  CollisionAction action = MUTUAL_OLD;
  std::vector<RuleFunctions> rules;
  bool census = false;
  Field fields[2];
  unsigned current = 0;  // fields[current] holds generation `generation`
  uint64_t generation = 0;
  StateCounts counts;  // of generation `generation`, when census is kept

  // The pool. A generation's rows are cut into blocks that the threads
  // claim one at a time, their own band's first and then the others', so a
  // thread that the system holds back delays only the block it holds.
  uint32_t block_rows = 0;
  uint32_t block_count = 0;
  std::vector<StateCounts> block_counts;
  std::vector<std::unique_ptr<Scratch>> scratch;  // [0] for the calling thread
  std::vector<std::thread> threads;
  // Where there is a processor for each thread, each thread is kept on its
  // own for the run: the system would otherwise wake a waiting thread on
  // the processor of the thread that woke it, and leave both there.
  std::vector<unsigned> cpus;
  bool pinned = false;
  alignas(64) std::atomic<uint32_t> done_blocks{0};
  alignas(64) std::atomic<uint32_t> epoch{0};  // raised to start a generation
  std::atomic<bool> stopping{false};
};

inline const Field& current_field(const Simulation& sim) { return sim.fields[sim.current]; }

// Takes the starting field and gets the second generation's planes and up
// to `threads` threads (fewer when the rows are few or a thread cannot
// start). False, with nothing started, when the memory cannot be had.
bool start_simulation(Simulation& sim, Field&& start, const RuleList& rules, CollisionAction action,
                      unsigned threads, bool census);

// One generation. On the plane the window first grows where a live cell
// touches its edge; false when that growth cannot get its memory.
bool advance(Simulation& sim);

void stop_simulation(Simulation& sim);
