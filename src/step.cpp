#include "step.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "cores.h"

CountFunction count_function(uint32_t mask) {
  const auto word = [mask](unsigned count) -> uint64_t { return (mask >> count) & 1u ? ~uint64_t{0} : 0; };
  CountFunction f;
  for (unsigned lane = 0; lane < CONSTANT_LANES; ++lane) {
    for (unsigned i = 0; i < 4; ++i) {
      f.pair_low[i][lane] = word(2 * i);
      f.pair_diff[i][lane] = word(2 * i) ^ word(2 * i + 1);
    }
    f.eight[lane] = word(0) ^ word(8);
  }
  return f;
}

namespace {

// Four rows at once; the compiler turns the operators into vector
// instructions of whatever width the target has.
using V = uint64_t __attribute__((vector_size(32)));
constexpr unsigned LANES = sizeof(V) / sizeof(uint64_t);
static_assert(LANES <= CONSTANT_LANES && TILE_ROWS % LANES == 0);

[[gnu::always_inline]] inline V load(const uint64_t* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store(uint64_t* p, V v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline uint64_t fold(V v) {
  uint64_t all = 0;
  for (unsigned k = 0; k < LANES; ++k) all |= v[k];
  return all;
}

[[gnu::always_inline]] inline V evaluate(const CountFunction& f, V s0, V s1, V s2, V s3) {
  const V l0 = load(f.pair_low[0]) ^ (s0 & load(f.pair_diff[0]));
  const V l1 = load(f.pair_low[1]) ^ (s0 & load(f.pair_diff[1]));
  const V l2 = load(f.pair_low[2]) ^ (s0 & load(f.pair_diff[2]));
  const V l3 = load(f.pair_low[3]) ^ (s0 & load(f.pair_diff[3]));
  const V m0 = l0 ^ (s1 & (l0 ^ l1));
  const V m1 = l2 ^ (s1 & (l2 ^ l3));
  const V n = m0 ^ (s2 & (m0 ^ m1));
  // A count of 8 has its three low bits clear, so the tree gave f(0).
  return n ^ (s3 & load(f.eight));
}

// The sums of one row's cells with their west and east neighbours, as two
// bit rows: bit x of (a0, a1) is the count of cells x - 1, x and x + 1.
// The cell west of bit 0 is the top bit in use of the west word, the cell
// east of the last bit in use is bit 0 of the east word; the bits the east
// word shifts past the width are never read back, since the step clears
// them in its results.
template <typename W>
[[gnu::always_inline]] inline void sum_three(W c, W west, W east, unsigned west_shift, unsigned east_shift, W& a0,
                                             W& a1) {
  const W w = (c << 1) | (west >> west_shift);
  const W e = (c >> 1) | (east << east_shift);
  const W x = w ^ c;
  a0 = x ^ e;
  a1 = (w & c) | (e & x);
}

struct TileInputs {
  const uint64_t* planes[9];  // the current buffers of the neighbours, by direction, and of the tile at [8]
  uint64_t* out;              // the tile's other buffer, which holds the generation before the current one
  unsigned west_shift, east_shift;
  unsigned above_row;  // the last row of the tiles to the north
  unsigned rows, width;
};

// Four rows from two vectors of rows: the row above each of `cur`'s, and
// the row below each.
[[gnu::always_inline]] inline V rows_above(V prev, V cur) {
#if defined(__clang__)
  return __builtin_shufflevector(prev, cur, 3, 4, 5, 6);
#else
  return __builtin_shuffle(prev, cur, V{3, 4, 5, 6});
#endif
}
[[gnu::always_inline]] inline V rows_below(V cur, V next) {
#if defined(__clang__)
  return __builtin_shufflevector(cur, next, 1, 2, 3, 4);
#else
  return __builtin_shuffle(cur, next, V{1, 2, 3, 4});
#endif
}

// Births and survivors of rule k in the whole tile, into the scratch; or,
// for a field of one rule (ALONE) in a whole tile, where nothing collides,
// the next generation itself with what its neighbours will read of it. The
// row sums of each four rows are made one vector ahead of the rows they
// count for and stay in registers: the rows above and below come from the
// neighbouring vectors by a shuffle, not from memory just written.
template <bool ALONE>
[[gnu::always_inline]] inline void rule_pass(const RuleFunctions& rule, const TileInputs& in, unsigned k,
                                             unsigned tile_rows, Scratch& s) {
  const uint64_t offset = uint64_t{k} * tile_rows;
  const uint64_t* c = in.planes[8] + offset;
  const uint64_t* west = in.planes[WEST] + offset;
  const uint64_t* east = in.planes[EAST] + offset;
  // The rows beyond the tile's top and bottom, from the bands around it;
  // the row below sits right after the tile's last row in use, which in a
  // torus's last band may come before the last row of the vectors.
  const unsigned up = in.above_row;
  uint64_t above0, above1, below0, below1;
  sum_three<uint64_t>(in.planes[NORTH][offset + up], in.planes[NORTH_WEST][offset + up],
                      in.planes[NORTH_EAST][offset + up], in.west_shift, in.east_shift, above0, above1);
  sum_three<uint64_t>(in.planes[SOUTH][offset], in.planes[SOUTH_WEST][offset], in.planes[SOUTH_EAST][offset],
                      in.west_shift, in.east_shift, below0, below1);
  const unsigned below_vector = in.rows / LANES, below_lane = in.rows % LANES;
  const unsigned vectors = tile_rows / LANES;
  const auto sums = [&](unsigned j, V& cells, V& a0, V& a1) __attribute__((always_inline)) {
    if (j < vectors) {
      cells = load(c + j * LANES);
      sum_three<V>(cells, load(west + j * LANES), load(east + j * LANES), in.west_shift, in.east_shift, a0, a1);
    } else {
      cells = a0 = a1 = V{};
    }
    if (j == below_vector) {
      a0[below_lane] = below0;
      a1[below_lane] = below1;
    }
  };

  uint64_t* born = s.born[k];
  uint64_t* kept = s.kept[k];
  V all_changed = V{}, all_changed2 = V{}, all_live = V{};
  V prev0 = V{0, 0, 0, above0}, prev1 = V{0, 0, 0, above1};
  V cells, cur0, cur1;
  sums(0, cells, cur0, cur1);
  for (unsigned j = 0; j < vectors; ++j) {
    V next_cells, next0, next1;
    sums(j + 1, next_cells, next0, next1);
    const V t0 = rows_above(prev0, cur0), t1 = rows_above(prev1, cur1);
    const V b0 = rows_below(cur0, next0), b1 = rows_below(cur1, next1);
    // The middle row's sum less the cell itself.
    const V m0 = cur0 ^ cells;
    const V m1 = cur1 ^ (cells & ~cur0);
    const V x = t0 ^ b0;
    const V n0 = x ^ m0;
    const V carry = (t0 & b0) | (m0 & x);
    const V yy = t1 ^ b1;
    const V u = yy ^ m1;
    const V v = (t1 & b1) | (m1 & yy);
    const V n1 = u ^ carry;
    const V w = u & carry;
    const V n2 = v ^ w;
    const V n3 = v & w;
    if constexpr (ALONE) {
      const V next = (cells & evaluate(rule.survival, n0, n1, n2, n3)) | (~cells & evaluate(rule.birth, n0, n1, n2, n3));
      const V before = load(in.out + j * LANES);
      store(in.out + j * LANES, next);
      const V changed = next ^ cells, changed2 = next ^ before;
      store(s.changed + j * LANES, changed);
      store(s.changed2 + j * LANES, changed2);
      store(s.live + j * LANES, next);
      all_changed |= changed;
      all_changed2 |= changed2;
      all_live |= next;
    } else {
      store(born + j * LANES, evaluate(rule.birth, n0, n1, n2, n3));
      store(kept + j * LANES, cells & evaluate(rule.survival, n0, n1, n2, n3));
    }
    prev0 = cur0;
    prev1 = cur1;
    cur0 = next0;
    cur1 = next1;
    cells = next_cells;
  }
  if constexpr (ALONE) {
    s.all_changed = fold(all_changed);
    s.all_changed2 = fold(all_changed2);
    s.all_live = fold(all_live);
    return;
  }
  // Survivors lie where cells do; births beyond the tile's rows and width
  // are cleared here.
  for (unsigned y = in.rows; y < tile_rows; ++y) born[y] = 0;
  if (in.width < TILE_WIDTH) {
    const uint64_t mask = (uint64_t{1} << in.width) - 1;
    for (unsigned y = 0; y < in.rows; ++y) born[y] &= mask;
  }
}

// Across the rules: `births` (some rule gives birth), `many` (two or more
// do) and `keep` (the cell survives under its own rule); then in list order
// `prefix` (some rule to the left gives birth) makes the first birth rule.
// An allowed birth of rule k fills the cell unless the cell is k's own (it
// follows its survival) or, with the old cell first, survives.
template <bool MUTUAL, bool NEW_FIRST>
[[gnu::always_inline]] inline void collide(const TileInputs& in, unsigned rule_count, unsigned tile_rows,
                                           Scratch& s) {
  V all_changed = V{}, all_changed2 = V{}, all_live = V{};
  for (unsigned y = 0; y < tile_rows; y += LANES) {
    V births = V{}, many = V{}, keep = V{};
    for (unsigned k = 0; k < rule_count; ++k) {
      const V born = load(s.born[k] + y);
      many |= births & born;
      births |= born;
      keep |= load(s.kept[k] + y);
    }
    const V allowed = MUTUAL ? births & ~many : births;
    V prefix = V{}, changed = V{}, changed2 = V{}, live = V{};
    for (unsigned k = 0; k < rule_count; ++k) {
      const uint64_t offset = uint64_t{k} * tile_rows + y;
      const V born = load(s.born[k] + y);
      const V first = born & ~prefix;
      prefix |= born;
      const V newborn = MUTUAL ? first & ~many : first;
      const V own = load(in.planes[8] + offset);
      const V kept = load(s.kept[k] + y);
      V next;
      if constexpr (NEW_FIRST)
        next = (kept & ~(allowed & ~newborn)) | (newborn & ~own);
      else
        next = kept | (newborn & ~(own | keep));
      const V before = load(in.out + offset);
      store(in.out + offset, next);
      changed |= next ^ own;
      changed2 |= next ^ before;
      live |= next;
    }
    store(s.changed + y, changed);
    store(s.changed2 + y, changed2);
    store(s.live + y, live);
    all_changed |= changed;
    all_changed2 |= changed2;
    all_live |= live;
  }
  s.all_changed = fold(all_changed);
  s.all_changed2 = fold(all_changed2);
  s.all_live = fold(all_live);
}

// The tile's next generation into its other buffer, with its edges and
// counts. Reads only current buffers; writes only this tile's own.
template <bool MUTUAL, bool NEW_FIRST>
[[gnu::always_inline]] inline void step_tile(Simulation& sim, Scratch& s, uint32_t index) {
  Tiles& field = sim.field;
  const Tile& tile = field.tiles[index];
  TileInputs in;
  for (unsigned d = 0; d < 8; ++d) {
    const uint32_t n = tile.neighbours[d];
    in.planes[d] = tile_buffer(field, n, field.current[n]);
  }
  in.planes[8] = tile_buffer(field, index, field.current[index]);
  const unsigned next = 1u - field.current[index];
  in.out = tile_buffer(field, index, next);
  in.west_shift = field.tiles[tile.neighbours[WEST]].width - 1u;
  in.east_shift = tile.width - 1u;
  in.above_row = field.tiles[tile.neighbours[NORTH]].rows - 1u;
  in.rows = tile.rows;
  in.width = tile.width;
  const unsigned rule_count = field.rule_count, tile_rows = field.tile_rows;
  // With one rule every action gives the same cells: a birth is the rule's
  // own and nothing collides.
  if (rule_count == 1 && in.rows == tile_rows && in.width == TILE_WIDTH) {
    rule_pass<true>(sim.rules[0], in, 0, tile_rows, s);
  } else {
    for (unsigned k = 0; k < rule_count; ++k) rule_pass<false>(sim.rules[k], in, k, tile_rows, s);
    collide<MUTUAL, NEW_FIRST>(in, rule_count, tile_rows, s);
  }
  const unsigned bottom = in.rows - 1;
  TileFlags& flags = field.flags[index];
  flags.changed_before = flags.changed;
  flags.changed2_before = flags.changed2;
  flags.changed = edges_of(s.all_changed, s.changed[0], s.changed[bottom], in.width);
  flags.changed2 = edges_of(s.all_changed2, s.changed2[0], s.changed2[bottom], in.width);
  flags.live[next] = edges_of(s.all_live, s.live[0], s.live[bottom], in.width);
  s.changing += flags.changed2 != 0;
  if (sim.census) {
    // The census moves by what the tile gained or lost, summed per thread.
    uint16_t(&counts)[2][MAX_STATES] = field.counts[index].of;
    for (unsigned k = 0; k < rule_count; ++k) {
      const uint64_t* rows = in.out + uint64_t{k} * tile_rows;
      unsigned count = 0;
      for (unsigned y = 0; y < in.rows; ++y) count += static_cast<unsigned>(std::popcount(rows[y]));
      counts[next][k + 1] = static_cast<uint16_t>(count);
      s.census[k + 1] += int64_t{count} - counts[1 - next][k + 1];
    }
  }
}

// The action picks the specialised loop, and on x86 the clones give it
// the widest vectors the processor has; WebAssembly has one width.
// ThreadSanitizer cannot start a program whose clones are resolved before
// its runtime, so its build leaves them out.
#if defined(__x86_64__) && !defined(CELLQUILT_NO_CLONES)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void step_tiles(Simulation& sim, Scratch& s, const uint32_t* tiles, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    switch (sim.action) {
      case MUTUAL_OLD: step_tile<true, false>(sim, s, tiles[k]); break;
      case MUTUAL_NEW: step_tile<true, true>(sim, s, tiles[k]); break;
      case LEFT_OLD: step_tile<false, false>(sim, s, tiles[k]); break;
      case LEFT_NEW: step_tile<false, true>(sim, s, tiles[k]); break;
    }
  }
}

void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits while `value` holds `old`. A generation of a small field takes
// microseconds and waking a sleeping thread about as long, so a waiter
// spins first; then it yields, in case the thread it waits for shares its
// core; after a millisecond it sleeps.
template <typename T>
void wait_while(const std::atomic<T>& value, T old) {
  for (unsigned spin = 0; spin < 2000; ++spin) {
    if (value.load(std::memory_order_acquire) != old) return;
    pause_a_moment();
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < give_up) {
    if (value.load(std::memory_order_acquire) != old) return;
    std::this_thread::yield();
  }
  while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

// Claims and computes tiles of the generation tagged `tag` until none is
// left: first those of its own share, then those of the shares after it.
// Each thread's share is the same part of the list from one generation to
// the next, so it mostly reads the tiles it wrote, from its own cache. A
// claim is one exchange of the share's tag and next tile together, so a
// thread that wakes after its generation is over claims nothing and reads
// nothing of the next.
void run_tiles(Simulation& sim, unsigned self, uint32_t tag, unsigned taking_part) {
  Scratch& s = *sim.scratch[self];
  uint32_t done = 0;
  for (unsigned k = 0; k < taking_part; ++k) {
    Share& share = *sim.shares[(self + k) % taking_part];
    uint64_t next = share.next.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t end = share.end.load(std::memory_order_relaxed);
      const uint32_t claim = sim.claim.load(std::memory_order_relaxed);
      const auto begin = static_cast<uint32_t>(next);
      if (next >> 32 != tag || begin >= end) break;
      const uint32_t count = std::min(claim, end - begin);
      if (!share.next.compare_exchange_weak(next, next + count, std::memory_order_acq_rel)) continue;
      step_tiles(sim, s, sim.computed.data() + begin, count);
      done += count;
      next = share.next.load(std::memory_order_acquire);
    }
  }
  // Tiles done are counted once a thread has run out of them: the count's
  // cache line then moves between processors once a thread a generation.
  if (done == 0) return;
  // Read before the count is raised: until then the caller waits, and
  // leaves the generation as it is.
  const uint32_t count = sim.computed_count;
  if (sim.done_tiles.fetch_add(done, std::memory_order_acq_rel) + done == count) sim.done_tiles.notify_all();
}

void worker(Simulation* sim, unsigned index) {
  if (sim->pinned) pin_this_thread(sim->cpus[index]);
  uint64_t seen = 0;
  for (;;) {
    wait_while(sim->signal, seen);
    seen = sim->signal.load(std::memory_order_acquire);
    if (sim->stopping.load(std::memory_order_acquire)) return;
    const auto taking_part = static_cast<unsigned>(seen & 0xFFFFFFFFu);
    if (index < taking_part) run_tiles(*sim, index, static_cast<uint32_t>(seen >> 32), taking_part);
  }
}

constexpr int DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// A tile's decision changes only when it was computed or made in the last
// generation, or when a neighbour computed then changed what the tile reads
// of it: those tiles are looked at once each, and every other tile goes on
// as it did, swapped or asleep. A tile is computed
// when it or the edges its neighbours show it differ from two generations
// ago; swapped when they differ only from one generation ago; left asleep
// when nothing it sees changed.
void plan_generation(Simulation& sim) {
  const Tiles& field = sim.field;
  const std::vector<Tile>& tiles = field.tiles;
  const std::vector<TileFlags>& flags = field.flags;
  uint32_t* const marks = sim.marks.data();
  const uint32_t stamp = ++sim.stamp;
  sim.candidates.clear();
  const auto visit = [&](uint32_t t) {
    if (t == 0 || marks[t] == stamp || !tiles[t].in_use) return;
    marks[t] = stamp;
    sim.candidates.push_back(t);
  };
  // A neighbour decides again only where what it reads of the tile
  // changed; a tile made empty changes nothing its neighbours read.
  for (uint32_t t : sim.computed) {
    visit(t);
    const TileFlags& f = flags[t];
    const auto moved = static_cast<uint16_t>((f.changed ^ f.changed_before) | (f.changed2 ^ f.changed2_before));
    if (!moved || !tiles[t].in_use) continue;
    for (unsigned d = 0; d < 8; ++d)
      if (moved & EDGE_TOWARDS[d]) visit(tiles[t].neighbours[d]);
  }
  for (uint32_t t : sim.created) visit(t);
  sim.computed.clear();
  size_t kept = 0;
  for (uint32_t t : sim.swapped)
    if (marks[t] != stamp && tiles[t].in_use) sim.swapped[kept++] = t;
  sim.swapped.resize(kept);
  for (uint32_t t : sim.candidates) {
    uint16_t changed = flags[t].changed & EDGE_ANY, changed2 = flags[t].changed2 & EDGE_ANY;
    for (unsigned d = 0; d < 8; ++d) {
      const TileFlags& n = flags[tiles[t].neighbours[d]];
      changed |= n.changed & EDGE_TOWARDS[(d + 4) % 8];
      changed2 |= n.changed2 & EDGE_TOWARDS[(d + 4) % 8];
    }
    if (sim.forced[t] || changed2)
      sim.computed.push_back(t);
    else if (changed)
      sim.swapped.push_back(t);
  }
  for (uint32_t t : sim.created) sim.forced[t] = 0;
  sim.created.clear();
}

// The census of a tile swapped: its other buffer's counts replace its
// current ones.
void add_swapped_counts(Simulation& sim, uint32_t t) {
  const uint16_t(&counts)[2][MAX_STATES] = sim.field.counts[t].of;
  const unsigned now = sim.field.current[t];
  for (unsigned s = 1; s <= sim.field.rule_count; ++s)
    sim.counts.counts[s] += uint64_t{counts[1 - now][s]} - uint64_t{counts[now][s]};
}

// On the plane: a tile for every neighbour that the live edges of a tile
// just computed reach and that has none yet; those are computed next.
bool make_neighbours(Simulation& sim) {
  Tiles& field = sim.field;
  for (uint32_t t : sim.computed) {
    for (unsigned d = 0; d < 8; ++d) {
      if (!(field.flags[t].live[field.current[t]] & EDGE_TOWARDS[d]) || field.tiles[t].neighbours[d]) continue;
      const uint32_t made = plane_tile(field, int64_t{field.tiles[t].tx} + DX[d], int64_t{field.tiles[t].ty} + DY[d]);
      if (!made) return false;
      try {
        if (sim.marks.size() < field.tiles.size()) {
          sim.marks.resize(field.tiles.size());
          sim.forced.resize(field.tiles.size());
        }
        sim.created.push_back(made);
      } catch (const std::bad_alloc&) {
        return false;
      }
      sim.forced[made] = 1;
    }
  }
  return true;
}

// On the plane, now and then: a tile that is empty in both its buffers,
// asleep, and next to no live edge in either buffer of its neighbours will
// stay empty; it goes, and comes back when a live edge reaches it again.
constexpr uint64_t SWEEP_GENERATIONS = 64;

void sweep_tiles(Simulation& sim) {
  Tiles& field = sim.field;
  for (uint32_t t = 1; t < field.tiles.size(); ++t) {
    const TileFlags& flags = field.flags[t];
    if (!field.tiles[t].in_use || sim.forced[t] || flags.changed || flags.changed2 || flags.live[0] || flags.live[1])
      continue;
    bool needed = false;
    for (unsigned d = 0; d < 8 && !needed; ++d) {
      const TileFlags& n = field.flags[field.tiles[t].neighbours[d]];
      needed = ((n.live[0] | n.live[1]) & EDGE_TOWARDS[(d + 4) % 8]) != 0;
    }
    if (!needed) drop_tile(field, t);
  }
}

}  // namespace

bool start_simulation(Simulation& sim, Tiles&& start, const RuleList& rules, CollisionAction action,
                      unsigned threads, bool census) {
  sim.action = action;
  sim.rules.clear();
  for (const Rule& rule : rules)
    sim.rules.push_back({count_function(rule.birth_mask), count_function(rule.survival_mask)});
  sim.census = census;
  sim.generation = 0;
  sim.field = std::move(start);
  Tiles& field = sim.field;
  if (!settle_tiles(field, census)) return false;
  sim.counts = count_states(field);
  try {
    sim.marks.assign(field.tiles.size(), 0);
    sim.forced.assign(field.tiles.size(), 0);
    for (uint32_t t = 1; t < field.tiles.size(); ++t) {
      if (!field.tiles[t].in_use) continue;
      sim.forced[t] = 1;
      sim.created.push_back(t);
    }
    for (unsigned k = 0; k < std::max(1u, threads); ++k) {
      sim.scratch.push_back(std::make_unique<Scratch>());
      sim.shares.push_back(std::make_unique<Share>());
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  const auto count = static_cast<unsigned>(sim.scratch.size());
  sim.cpus = usable_cpus();
  sim.pinned = count > 1 && count <= sim.cpus.size() && pin_this_thread(sim.cpus[0]);
  for (unsigned k = 1; k < count; ++k) {
    try {
      sim.threads.emplace_back(worker, &sim, k);
    } catch (const std::system_error&) {
      // A thread that cannot start means fewer threads.
      sim.scratch.resize(k);
      sim.shares.resize(k);
      break;
    }
  }
  return true;
}

bool advance(Simulation& sim) {
  Tiles& field = sim.field;
  // Where nearly every tile of a torus changes, looking at each costs more
  // than it saves: all are computed, in the same order every generation,
  // until fewer change.
  if (sim.compute_all) {
    if (sim.computed.size() != field.tiles.size() - 1) {
      sim.computed.resize(field.tiles.size() - 1);
      for (uint32_t t = 1; t < field.tiles.size(); ++t) sim.computed[t - 1] = t;
    }
    sim.swapped.clear();
    sim.created.clear();
    std::fill(sim.forced.begin(), sim.forced.end(), 0);
  } else {
    plan_generation(sim);
  }
  const auto count = static_cast<uint32_t>(sim.computed.size());
  if (count > 0) {
    // A thread is worth waking for a few dozen tile planes.
    const auto threads = static_cast<uint32_t>(sim.scratch.size());
    const uint64_t planes = uint64_t{count} * field.rule_count;
    const auto taking_part = static_cast<uint32_t>(std::clamp<uint64_t>(planes / 32, 1, threads));
    sim.claim.store(std::max<uint32_t>(1, count / (taking_part * 8)), std::memory_order_relaxed);
    const uint32_t tag = ++sim.tag;
    sim.computed_count = count;
    sim.done_tiles.store(0, std::memory_order_relaxed);
    for (uint32_t k = 0; k < taking_part; ++k) {
      Share& share = *sim.shares[k];
      share.end.store(static_cast<uint32_t>(uint64_t{count} * (k + 1) / taking_part), std::memory_order_relaxed);
      share.next.store(uint64_t{tag} << 32 | static_cast<uint32_t>(uint64_t{count} * k / taking_part),
                       std::memory_order_release);
    }
    if (taking_part > 1) {
      sim.signal.store(uint64_t{tag} << 32 | taking_part, std::memory_order_release);
      sim.signal.notify_all();
    }
    // The caller takes what the others have not claimed; it waits only for
    // tiles claimed and not yet done.
    run_tiles(sim, 0, tag, taking_part);
    for (uint32_t done; (done = sim.done_tiles.load(std::memory_order_acquire)) != count;)
      wait_while(sim.done_tiles, done);
  }
  if (sim.census) {
    for (const auto& scratch : sim.scratch) {
      for (unsigned s = 1; s <= field.rule_count; ++s) sim.counts.counts[s] += static_cast<uint64_t>(scratch->census[s]);
      std::fill(std::begin(scratch->census), std::end(scratch->census), 0);
    }
    for (uint32_t t : sim.swapped) add_swapped_counts(sim, t);
  }
  for (uint32_t t : sim.computed) field.current[t] ^= 1u;
  for (uint32_t t : sim.swapped) field.current[t] ^= 1u;
  uint64_t changing = 0;
  for (const auto& scratch : sim.scratch) {
    changing += scratch->changing;
    scratch->changing = 0;
  }
  // Half of them where threads take part, since the looking is the
  // calling thread's alone; three quarters on one thread.
  const uint64_t tiles = field.tiles.size() - 1;
  sim.compute_all = field.torus && (sim.scratch.size() > 1 ? changing * 2 >= tiles : changing * 4 >= tiles * 3);
  ++sim.generation;
  if (!field.torus) {
    if (!make_neighbours(sim)) return false;
    if (sim.generation % SWEEP_GENERATIONS == 0) sweep_tiles(sim);
  }
  if (sim.census) count_empty_cells(sim.counts, field);
  return true;
}

unsigned settled_period(const Simulation& sim) {
  if (!sim.computed.empty() || !sim.created.empty()) return 0;
  return sim.swapped.empty() ? 1 : 2;
}

void skip_generations(Simulation& sim, uint64_t count) {
  if (settled_period(sim) == 2 && count % 2 == 1) {
    advance(sim);
    --count;
  }
  sim.generation += count;
}

void stop_simulation(Simulation& sim) {
  sim.stopping.store(true, std::memory_order_release);
  sim.signal.store(uint64_t{++sim.tag} << 32, std::memory_order_release);
  sim.signal.notify_all();
  for (std::thread& t : sim.threads) t.join();
  sim.threads.clear();
  if (sim.pinned) unpin_this_thread(sim.cpus);
  sim.pinned = false;
}
