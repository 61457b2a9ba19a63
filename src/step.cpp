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

// Births and survivors of rule k in the whole tile, into the scratch. The
// row sums of each four rows are made one vector ahead of the rows they
// count for and stay in registers: the rows above and below come from the
// neighbouring vectors by a shuffle, not from memory just written.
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
    store(born + j * LANES, evaluate(rule.birth, n0, n1, n2, n3));
    store(kept + j * LANES, cells & evaluate(rule.survival, n0, n1, n2, n3));
    prev0 = cur0;
    prev1 = cur1;
    cur0 = next0;
    cur1 = next1;
    cells = next_cells;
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
// `prefix` (some rule to the left gives birth) makes the first birth rule. Then an allowed
// birth of rule k fills the cell unless the cell is k's own (it follows its
// survival) or, with the old cell first, survives.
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

// The edges of a tile's rows, from the OR of all of them and from the top
// and bottom rows.
uint16_t edges_of(uint64_t all, uint64_t top, uint64_t bottom, unsigned width) {
  if (!all) return 0;
  const unsigned last = width - 1;
  uint16_t edges = EDGE_ANY;
  edges |= top ? EDGE_TOP : 0;
  edges |= bottom ? EDGE_BOTTOM : 0;
  edges |= all & 1 ? EDGE_LEFT : 0;
  edges |= (all >> last) & 1 ? EDGE_RIGHT : 0;
  edges |= top & 1 ? EDGE_TOP_LEFT : 0;
  edges |= (top >> last) & 1 ? EDGE_TOP_RIGHT : 0;
  edges |= bottom & 1 ? EDGE_BOTTOM_LEFT : 0;
  edges |= (bottom >> last) & 1 ? EDGE_BOTTOM_RIGHT : 0;
  return edges;
}

// The tile's next generation into its other buffer, with its edges and
// counts. Reads only current buffers; writes only this tile's own.
template <bool MUTUAL, bool NEW_FIRST>
[[gnu::always_inline]] inline void step_tile(Simulation& sim, Scratch& s, uint32_t index) {
  Tiles& field = sim.field;
  Tile& tile = field.tiles[index];
  TileInputs in;
  for (unsigned d = 0; d < 8; ++d) {
    const uint32_t n = tile.neighbours[d];
    in.planes[d] = tile_buffer(field, n, field.tiles[n].current);
  }
  in.planes[8] = tile_buffer(field, index, tile.current);
  const unsigned next = 1u - tile.current;
  in.out = tile_buffer(field, index, next);
  in.west_shift = field.tiles[tile.neighbours[WEST]].width - 1u;
  in.east_shift = tile.width - 1u;
  in.above_row = field.tiles[tile.neighbours[NORTH]].rows - 1u;
  in.rows = tile.rows;
  in.width = tile.width;
  const unsigned rule_count = field.rule_count, tile_rows = field.tile_rows;
  for (unsigned k = 0; k < rule_count; ++k) rule_pass(sim.rules[k], in, k, tile_rows, s);
  collide<MUTUAL, NEW_FIRST>(in, rule_count, tile_rows, s);
  const unsigned bottom = in.rows - 1;
  tile.changed = edges_of(s.all_changed, s.changed[0], s.changed[bottom], in.width);
  tile.changed2 = edges_of(s.all_changed2, s.changed2[0], s.changed2[bottom], in.width);
  tile.live[next] = edges_of(s.all_live, s.live[0], s.live[bottom], in.width);
  if (sim.census) {
    for (unsigned k = 0; k < rule_count; ++k) {
      const uint64_t* rows = in.out + uint64_t{k} * tile_rows;
      unsigned count = 0;
      for (unsigned y = 0; y < in.rows; ++y) count += static_cast<unsigned>(std::popcount(rows[y]));
      tile.counts[next][k + 1] = static_cast<uint16_t>(count);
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

// Claims and computes tiles of the generation's list until none is left:
// first those of its own share, then those of the shares after it. Each
// thread's share is the same part of the list from one generation to the
// next, so it mostly reads the tiles it wrote, from its own cache.
void run_tiles(Simulation& sim, unsigned self, unsigned taking_part) {
  Scratch& s = *sim.scratch[self];
  for (unsigned k = 0; k < taking_part; ++k) {
    Share& share = *sim.shares[(self + k) % taking_part];
    for (;;) {
      const uint32_t begin = share.next.fetch_add(sim.claim, std::memory_order_relaxed);
      if (begin >= share.end) break;
      step_tiles(sim, s, sim.computed.data() + begin, std::min(sim.claim, share.end - begin));
    }
  }
}

void worker(Simulation* sim, unsigned index) {
  if (sim->pinned) pin_this_thread(sim->cpus[index]);
  uint64_t seen = 0;
  for (;;) {
    wait_while(sim->signal, seen);
    seen = sim->signal.load(std::memory_order_acquire);
    if (sim->stopping.load(std::memory_order_acquire)) return;
    const auto taking_part = static_cast<unsigned>(seen & 0xFFFFFFFFu);
    if (index >= taking_part) continue;
    run_tiles(*sim, index, taking_part);
    const unsigned others = taking_part - 1;
    if (sim->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == others) sim->finished.notify_all();
  }
}

constexpr int DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// A tile's decision changes only when it or a neighbour was computed or
// made in the last generation: those tiles are looked at once each, and
// every other tile goes on as it did, swapped or asleep. A tile is computed
// when it or the edges its neighbours show it differ from two generations
// ago; swapped when they differ only from one generation ago; left asleep
// when nothing it sees changed.
void plan_generation(Simulation& sim) {
  std::vector<Tile>& tiles = sim.field.tiles;
  const uint32_t stamp = ++sim.stamp;
  sim.candidates.clear();
  const auto visit = [&](uint32_t t) {
    if (t == 0 || tiles[t].mark == stamp || !tiles[t].in_use) return;
    tiles[t].mark = stamp;
    sim.candidates.push_back(t);
  };
  for (const std::vector<uint32_t>* list : {&sim.computed, &sim.created}) {
    for (uint32_t t : *list) {
      visit(t);
      if (tiles[t].in_use)
        for (uint32_t n : tiles[t].neighbours) visit(n);
    }
  }
  sim.computed.clear();
  size_t kept = 0;
  for (uint32_t t : sim.swapped)
    if (tiles[t].mark != stamp && tiles[t].in_use) sim.swapped[kept++] = t;
  sim.swapped.resize(kept);
  for (uint32_t t : sim.candidates) {
    const Tile& tile = tiles[t];
    uint16_t changed = tile.changed & EDGE_ANY, changed2 = tile.changed2 & EDGE_ANY;
    for (unsigned d = 0; d < 8; ++d) {
      const Tile& n = tiles[tile.neighbours[d]];
      changed |= n.changed & EDGE_TOWARDS[(d + 4) % 8];
      changed2 |= n.changed2 & EDGE_TOWARDS[(d + 4) % 8];
    }
    if (tile.forced || changed2)
      sim.computed.push_back(t);
    else if (changed)
      sim.swapped.push_back(t);
  }
  for (uint32_t t : sim.created) tiles[t].forced = false;
  sim.created.clear();
}

void add_counts(Simulation& sim, const Tile& tile, unsigned from, unsigned to) {
  for (unsigned s = 1; s <= sim.field.rule_count; ++s)
    sim.counts.counts[s] += uint64_t{tile.counts[to][s]} - uint64_t{tile.counts[from][s]};
}

// On the plane: a tile for every neighbour that the live edges of a tile
// just computed reach and that has none yet; those are computed next.
bool make_neighbours(Simulation& sim) {
  Tiles& field = sim.field;
  for (uint32_t t : sim.computed) {
    for (unsigned d = 0; d < 8; ++d) {
      const Tile& tile = field.tiles[t];
      if (!(tile.live[tile.current] & EDGE_TOWARDS[d]) || tile.neighbours[d]) continue;
      const uint32_t made = plane_tile(field, int64_t{tile.tx} + DX[d], int64_t{tile.ty} + DY[d]);
      if (!made) return false;
      field.tiles[made].forced = true;
      try {
        sim.created.push_back(made);
      } catch (const std::bad_alloc&) {
        return false;
      }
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
    const Tile& tile = field.tiles[t];
    if (!tile.in_use || tile.forced || tile.changed || tile.changed2 || tile.live[0] || tile.live[1]) continue;
    bool needed = false;
    for (unsigned d = 0; d < 8 && !needed; ++d) {
      const Tile& n = field.tiles[tile.neighbours[d]];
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
    for (uint32_t t = 1; t < field.tiles.size(); ++t) {
      if (!field.tiles[t].in_use) continue;
      field.tiles[t].forced = true;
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
  plan_generation(sim);
  Tiles& field = sim.field;
  const auto count = static_cast<uint32_t>(sim.computed.size());
  if (count > 0) {
    // A thread is worth waking for a few dozen tile planes.
    const auto threads = static_cast<uint32_t>(sim.scratch.size());
    const uint64_t planes = uint64_t{count} * field.rule_count;
    const auto taking_part = static_cast<uint32_t>(std::clamp<uint64_t>(planes / 32, 1, threads));
    sim.claim = std::max<uint32_t>(1, count / (taking_part * 8));
    for (uint32_t k = 0; k < taking_part; ++k) {
      sim.shares[k]->next.store(static_cast<uint32_t>(uint64_t{count} * k / taking_part), std::memory_order_relaxed);
      sim.shares[k]->end = static_cast<uint32_t>(uint64_t{count} * (k + 1) / taking_part);
    }
    sim.finished.store(0, std::memory_order_relaxed);
    if (taking_part > 1) {
      const uint64_t tag = (sim.signal.load(std::memory_order_relaxed) >> 32) + 1;
      sim.signal.store(tag << 32 | taking_part, std::memory_order_release);
      sim.signal.notify_all();
    }
    run_tiles(sim, 0, taking_part);
    for (uint32_t done; (done = sim.finished.load(std::memory_order_acquire)) != taking_part - 1;)
      wait_while(sim.finished, done);
  }
  for (const std::vector<uint32_t>* list : {&sim.computed, &sim.swapped}) {
    for (uint32_t t : *list) {
      Tile& tile = field.tiles[t];
      if (sim.census) add_counts(sim, tile, tile.current, 1u - tile.current);
      tile.current ^= 1u;
    }
  }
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
  sim.signal.fetch_add(uint64_t{1} << 32, std::memory_order_release);
  sim.signal.notify_all();
  for (std::thread& t : sim.threads) t.join();
  sim.threads.clear();
  if (sim.pinned) unpin_this_thread(sim.cpus);
  sim.pinned = false;
}
