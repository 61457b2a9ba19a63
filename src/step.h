// One generation of a quilt, bit-parallel, tile by tile, on a pool of
// threads.
//
// Each rule's neighbour count comes out of a few shifted full adders as
// four bit planes, 64 cells to a word and four rows to a vector; its birth
// and survival are boolean functions of those four planes made once from
// its masks; the collision action is a handful of AND, OR and NOT over the
// planes of all rules.
//
// Only tiles that can change are computed. Under these rules (no birth on
// 0) a tile's next generation is a function of the tile and of its
// neighbours' edges, so a tile whose own cells and whose neighbours' edges
// did not change in the last generation does not change in the next: it
// sleeps. A tile whose cells and neighbours' edges equal those of two
// generations ago, as those of blinkers do, repeats the generation before
// the current one: its two buffers are swapped, not computed.
//
// The threads live for the whole run: the calling thread lists a
// generation's tiles, it and the threads it wakes claim them, and it waits
// until every tile claimed is done before it touches the list or any tile
// again; a thread that wakes late finds nothing left to claim.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "collision.h"
#include "tiles.h"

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

// A thread's scratch for one tile: every rule's births and survivors
// before the collision decides between them, and what the tile's neighbours
// will read of the result.
struct Scratch {
  alignas(64) uint64_t born[MAX_RULES][TILE_ROWS];
  alignas(64) uint64_t kept[MAX_RULES][TILE_ROWS];
  alignas(64) uint64_t changed[TILE_ROWS];
  alignas(64) uint64_t changed2[TILE_ROWS];
  alignas(64) uint64_t live[TILE_ROWS];
  uint64_t all_changed, all_changed2, all_live;  // of all rows
  int64_t census[MAX_STATES] = {};  // what the tiles computed gained, per state
  uint32_t changing = 0;            // tiles computed that differ from two generations ago
};

// A thread's share of a generation's tiles: [next, end) of the list, with
// the generation's tag in the high half of `next`.
struct Share {
  alignas(64) std::atomic<uint64_t> next{0};
  std::atomic<uint32_t> end{0};
};

struct Simulation {
  CollisionAction action = MUTUAL_OLD;
  std::vector<RuleFunctions> rules;
  bool census = false;
  Tiles field;
  uint64_t generation = 0;
  StateCounts counts;  // of generation `generation`, when census is kept

  // The last generation's tiles: computed, swapped, and new on the plane.
  std::vector<uint32_t> computed;
  std::vector<uint32_t> swapped;
  std::vector<uint32_t> created;
  std::vector<uint32_t> candidates;
  // Per tile, for the calling thread alone: the stamp of the generation
  // that last looked at it, and whether it is computed next whatever its
  // neighbours did (new, or set up).
  std::vector<uint32_t> marks;
  std::vector<uint8_t> forced;
  uint32_t stamp = 0;
  bool compute_all = false;  // on a torus where most tiles change

  // The pool. Thread k takes part in a generation when k is below the
  // count of the generation's signal; the others go on waiting, and touch
  // nothing.
  std::vector<std::unique_ptr<Scratch>> scratch;  // [0] for the calling thread
  std::vector<std::unique_ptr<Share>> shares;
  std::vector<std::thread> threads;
  // Where there is a processor for each thread, each thread is kept on its
  // own for the run: the system would otherwise wake a waiting thread on
  // the processor of the thread that woke it, and leave both there.
  std::vector<unsigned> cpus;
  bool pinned = false;
  std::atomic<uint32_t> claim{1};  // tiles a thread claims at once
  uint32_t tag = 0;                // of the last generation computed by the pool
  uint32_t computed_count = 0;     // of that generation
  alignas(64) std::atomic<uint64_t> signal{0};  // tag << 32 | threads taking part
  alignas(64) std::atomic<uint32_t> done_tiles{0};
  std::atomic<bool> stopping{false};
};

inline const Tiles& current_field(const Simulation& sim) { return sim.field; }

// What the step keeps for a tile beside the field: its mark, whether it is
// forced, its place in the lists of tiles computed, swapped, created and
// looked at.
constexpr uint64_t STEP_TILE_BYTES = sizeof(uint32_t) + sizeof(uint8_t) + 4 * sizeof(uint32_t);

// Takes the starting field and up to `threads` threads (fewer when a
// thread cannot start). False, with nothing started, when the memory
// cannot be had.
bool start_simulation(Simulation& sim, Tiles&& start, const RuleList& rules, CollisionAction action,
                      unsigned threads, bool census);

// One generation; false when the plane's new tiles cannot get their memory.
bool advance(Simulation& sim);

// Whether nothing but swaps is left: 1 when no tile will change again, 2
// when the field repeats every two generations, 0 otherwise.
unsigned settled_period(const Simulation& sim);

// `count` generations at once of a settled field (settled_period not 0).
void skip_generations(Simulation& sim, uint64_t count);

void stop_simulation(Simulation& sim);
