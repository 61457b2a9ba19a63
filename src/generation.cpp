#include "generation.h"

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

// Four words at once; the compiler turns the operators into vector
// instructions of whatever width the target has.
using V = uint64_t __attribute__((vector_size(32)));
constexpr unsigned LANES = sizeof(V) / sizeof(uint64_t);
static_assert(LANES <= CONSTANT_LANES);

template <typename W>
[[gnu::always_inline]] inline W load(const uint64_t* p) {
  W v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename W>
[[gnu::always_inline]] inline void store(uint64_t* p, W v) {
  std::memcpy(p, &v, sizeof v);
}
template <typename W>
[[gnu::always_inline]] inline W splat(uint64_t x) {
  if constexpr (sizeof(W) == sizeof(uint64_t))
    return x;
  else
    return W{x, x, x, x};
}

// The sums of each cell and its west and east neighbours of one row, as
// two bit rows a0 and a1, computed once for each row of the old generation
// and used by the three rows it neighbours.
struct RowSums {
  uint64_t* a0;
  uint64_t* a1;
};

template <typename W>
[[gnu::always_inline]] inline void sum_words(const uint64_t* row, RowSums sums, size_t j) {
  const W c = load<W>(row + j);
  const W w = (c << 1) | (load<W>(row + j - 1) >> 63);
  const W e = (c >> 1) | (load<W>(row + j + 1) << 63);
  const W x = w ^ c;
  store<W>(sums.a0 + j, x ^ e);
  store<W>(sums.a1 + j, (w & c) | (e & x));
}

// The loads past the row's ends read its neighbours in memory (or the
// field's guard words); the first and the last word are then summed again
// with the cells that really lie west and east of them: the cells the row
// wraps to on a torus, empty cells on the plane. The cell east of the last
// one sits at bit `width % 64` when that is inside the last word.
[[gnu::always_inline]] inline void sum_row(const uint64_t* row, const Field& field, RowSums sums) {
  const size_t words = field.words, full = words / LANES * LANES;
  for (size_t j = 0; j < full; j += LANES) sum_words<V>(row, sums, j);
  for (size_t j = full; j < words; ++j) sum_words<uint64_t>(row, sums, j);

  const uint32_t last = field.width - 1;
  const uint64_t first_cell = field.torus ? row[0] & 1u : 0;
  const uint64_t last_cell = field.torus ? (row[last / 64] >> (last % 64)) & 1u : 0;
  const unsigned east_bit = field.width % 64;
  uint64_t edge[3];  // the word west of the row's first word, the last word, the word east of it
  edge[0] = last_cell << 63;
  edge[1] = row[words - 1] | (east_bit ? first_cell << east_bit : 0);
  edge[2] = east_bit ? 0 : first_cell;
  if (words == 1) {
    const uint64_t three[3] = {edge[0], edge[1], edge[2]};
    sum_words<uint64_t>(three + 1, RowSums{sums.a0, sums.a1}, 0);
    return;
  }
  const uint64_t head[3] = {edge[0], row[0], row[1]};
  sum_words<uint64_t>(head + 1, RowSums{sums.a0, sums.a1}, 0);
  const uint64_t tail[3] = {row[words - 2], edge[1], edge[2]};
  sum_words<uint64_t>(tail + 1, RowSums{sums.a0 + words - 1, sums.a1 + words - 1}, 0);
}

template <typename W>
[[gnu::always_inline]] inline W evaluate(const CountFunction& f, W s0, W s1, W s2, W s3) {
  const W l0 = load<W>(f.pair_low[0]) ^ (s0 & load<W>(f.pair_diff[0]));
  const W l1 = load<W>(f.pair_low[1]) ^ (s0 & load<W>(f.pair_diff[1]));
  const W l2 = load<W>(f.pair_low[2]) ^ (s0 & load<W>(f.pair_diff[2]));
  const W l3 = load<W>(f.pair_low[3]) ^ (s0 & load<W>(f.pair_diff[3]));
  const W m0 = l0 ^ (s1 & (l0 ^ l1));
  const W m1 = l2 ^ (s1 & (l2 ^ l3));
  const W n = m0 ^ (s2 & (m0 ^ m1));
  // A count of 8 has its three low bits clear, so the tree gave f(0).
  return n ^ (s3 & load<W>(f.eight));
}

// Where one row of the next generation comes from, for every plane.
struct RowInputs {
  const RowSums* above;
  const RowSums* below;
  const RowSums* middle;
  const uint64_t* const* cells;  // the row itself
  uint64_t* const* out;
};

// The next generation of words j onward of one row of every plane. Per
// rule: the neighbour count as four bit planes, from the sums of the rows
// above and below and the middle row's sum less the cell itself, then
// birth and survival. Across the rules, in list order: `prefix` (some rule
// to the left gives birth) makes the first birth rule and `many` (two or
// more give birth); `keep` is every cell that survives under its own rule.
// Then an allowed birth of rule k fills the cell unless the cell is k's
// own (it follows its survival) or, with the old cell first, survives.
template <typename W, bool MUTUAL, bool NEW_FIRST>
[[gnu::always_inline]] inline void next_words(const std::vector<RuleFunctions>& rules, const RowInputs& in,
                                              size_t j) {
  const unsigned rule_count = static_cast<unsigned>(rules.size());
  W first[MAX_RULES], own[MAX_RULES], kept[MAX_RULES];
  W prefix = splat<W>(0), many = splat<W>(0), keep = splat<W>(0);
  for (unsigned k = 0; k < rule_count; ++k) {
    const W t0 = load<W>(in.above[k].a0 + j), t1 = load<W>(in.above[k].a1 + j);
    const W b0 = load<W>(in.below[k].a0 + j), b1 = load<W>(in.below[k].a1 + j);
    const W c = load<W>(in.cells[k] + j);
    const W a0 = load<W>(in.middle[k].a0 + j);
    const W m0 = a0 ^ c;
    const W m1 = load<W>(in.middle[k].a1 + j) ^ (c & ~a0);
    const W x = t0 ^ b0;
    const W s0 = x ^ m0;
    const W carry = (t0 & b0) | (m0 & x);
    const W y = t1 ^ b1;
    const W u = y ^ m1;
    const W v = (t1 & b1) | (m1 & y);
    const W s1 = u ^ carry;
    const W w = u & carry;
    const W s2 = v ^ w;
    const W s3 = v & w;
    const W born = evaluate<W>(rules[k].birth, s0, s1, s2, s3);
    const W survives = evaluate<W>(rules[k].survival, s0, s1, s2, s3);
    first[k] = born & ~prefix;
    many |= prefix & born;
    prefix |= born;
    own[k] = c;
    kept[k] = c & survives;
    keep |= kept[k];
  }
  const W allowed = MUTUAL ? prefix & ~many : prefix;
  for (unsigned k = 0; k < rule_count; ++k) {
    const W newborn = MUTUAL ? first[k] & ~many : first[k];
    W next;
    if constexpr (NEW_FIRST)
      next = (kept[k] & ~(allowed & ~newborn)) | (newborn & ~own[k]);
    else
      next = kept[k] | (newborn & ~(own[k] | keep));
    store<W>(in.out[k] + j, next);
  }
}

template <bool MUTUAL, bool NEW_FIRST>
[[gnu::always_inline]] inline void next_row(const std::vector<RuleFunctions>& rules, const RowInputs& in,
                                            size_t words) {
  const size_t full = words / LANES * LANES;
  for (size_t j = 0; j < full; j += LANES) next_words<V, MUTUAL, NEW_FIRST>(rules, in, j);
  for (size_t j = full; j < words; ++j) next_words<uint64_t, MUTUAL, NEW_FIRST>(rules, in, j);
}

// Three row sums a plane, rolling down the band; a fourth, always zero,
// stands for the rows beyond the edges of the plane.
size_t scratch_words(unsigned rule_count, size_t words) { return (3 * rule_count + 1) * 2 * words; }

RowSums sums_slot(Scratch& scratch, unsigned slot) {
  uint64_t* base = scratch.sums.get() + slot * 2 * scratch.words;
  return RowSums{base, base + scratch.words};
}

// The row of the old generation at y, wrapped on a torus; -1 beyond the
// edge of the plane.
int64_t source_y(const Field& field, int64_t y) {
  if (y >= 0 && y < field.height) return y;
  if (!field.torus) return -1;
  return y < 0 ? y + field.height : y - field.height;
}

template <bool MUTUAL, bool NEW_FIRST>
[[gnu::always_inline]] inline void run_rows(Simulation& sim, Scratch& scratch, uint32_t block) {
  const Field& from = sim.fields[sim.current];
  Field& to = sim.fields[1 - sim.current];
  const unsigned rule_count = from.rule_count;
  const uint32_t y0 = block * sim.block_rows, y1 = std::min(from.height, y0 + sim.block_rows);
  StateCounts& counts = sim.block_counts[block];
  counts = StateCounts{};

  // slots[r][k]: rule k's sums of the row above (r = 0), the row itself
  // and the row below, rotated as the block is walked down.
  RowSums slots[3][MAX_RULES];
  const RowSums zero = sums_slot(scratch, 3 * rule_count);
  for (unsigned k = 0; k < rule_count; ++k)
    for (unsigned r = 0; r < 3; ++r) slots[r][k] = sums_slot(scratch, r * rule_count + k);
  const uint64_t plane = plane_words(from);
  const uint64_t* first_plane = plane_row(from, 1, 0);
  uint64_t* first_out = plane_row(to, 1, 0);
  const auto sum_source = [&](RowSums& slot, unsigned k, int64_t y) __attribute__((always_inline)) {
    if (y < 0) return zero;
    sum_row(first_plane + k * plane + uint64_t(y) * from.words, from, slot);
    return slot;
  };
  RowSums above[MAX_RULES], middle[MAX_RULES], below[MAX_RULES];
  const uint64_t* cells[MAX_RULES];
  uint64_t* out[MAX_RULES];
  const int64_t y_above = source_y(from, int64_t{y0} - 1);
  for (unsigned k = 0; k < rule_count; ++k) {
    above[k] = sum_source(slots[0][k], k, y_above);
    middle[k] = sum_source(slots[1][k], k, y0);
  }
  const uint64_t last_mask = from.width % 64 ? (uint64_t{1} << (from.width % 64)) - 1 : ~uint64_t{0};
  unsigned top = 0;  // the slot row holding the sums of the row above
  for (uint32_t y = y0; y < y1; ++y) {
    const unsigned next_slot = (top + 2) % 3;
    const int64_t y_below = source_y(from, int64_t{y} + 1);
    for (unsigned k = 0; k < rule_count; ++k) {
      below[k] = sum_source(slots[next_slot][k], k, y_below);
      cells[k] = first_plane + k * plane + uint64_t{y} * from.words;
      out[k] = first_out + k * plane + uint64_t{y} * from.words;
    }
    next_row<MUTUAL, NEW_FIRST>(sim.rules, RowInputs{above, below, middle, cells, out}, from.words);
    for (unsigned k = 0; k < rule_count; ++k) {
      // A load right after the vector store would wait for it to land.
      if (last_mask != ~uint64_t{0}) out[k][from.words - 1] &= last_mask;
      if (sim.census) {
        uint64_t count = 0;
        for (uint32_t w = 0; w < from.words; ++w) count += static_cast<uint64_t>(std::popcount(out[k][w]));
        counts.counts[k + 1] += count;
      }
      above[k] = middle[k];
      middle[k] = below[k];
    }
    top = (top + 1) % 3;
  }
}

// The action picks the specialised loop, and on x86 the clones give it
// the widest vectors the processor has; WebAssembly has one width.
#if defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void run_block(Simulation& sim, Scratch& scratch, uint32_t block) {
  switch (sim.action) {
    case MUTUAL_OLD: return run_rows<true, false>(sim, scratch, block);
    case MUTUAL_NEW: return run_rows<true, true>(sim, scratch, block);
    case LEFT_OLD: return run_rows<false, false>(sim, scratch, block);
    case LEFT_NEW: return run_rows<false, true>(sim, scratch, block);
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

// Claims and runs blocks of the generation tagged `epoch` until none is
// left: those of its own band, then those of the bands after it.
void run_blocks(Simulation& sim, unsigned self, uint32_t epoch) {
  const auto threads = static_cast<unsigned>(sim.scratch.size());
  Scratch& scratch = *sim.scratch[self];
  // Blocks done are counted once a thread has run out of them, not once a
  // block: the count's cache line then moves between processors twice a
  // generation, not twice a block.
  uint32_t done = 0;
  for (unsigned k = 0; k < threads; ++k) {
    Scratch& band = *sim.scratch[(self + k) % threads];
    uint64_t next = band.next_block.load(std::memory_order_acquire);
    for (;;) {
      if (next >> 32 != epoch || (next & 0xFFFFFFFFu) >= band.band_end) break;
      if (!band.next_block.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) continue;
      run_block(sim, scratch, static_cast<uint32_t>(next & 0xFFFFFFFFu));
      ++done;
      next = band.next_block.load(std::memory_order_acquire);
    }
  }
  if (done > 0 && sim.done_blocks.fetch_add(done, std::memory_order_acq_rel) + done == sim.block_count)
    sim.done_blocks.notify_all();
}

void worker(Simulation* sim, unsigned index) {
  if (sim->pinned) pin_this_thread(sim->cpus[index]);
  uint32_t seen = 0;
  for (;;) {
    wait_while(sim->epoch, seen);
    seen = sim->epoch.load(std::memory_order_acquire);
    if (sim->stopping.load(std::memory_order_acquire)) return;
    run_blocks(*sim, index, seen);
  }
}

// Blocks for the pool and scratch for each thread; false without memory.
// With one thread the whole field is one block; otherwise about eight
// blocks a thread, for balance, but no fewer than 16 rows, since each
// block sums two rows more than it computes.
bool lay_out_blocks(Simulation& sim) {
  const Field& field = sim.fields[sim.current];
  const auto threads = static_cast<uint32_t>(sim.scratch.size());
  sim.block_rows = threads == 1 ? field.height
                                : std::max<uint32_t>(16, (field.height + 8 * threads - 1) / (8 * threads));
  sim.block_count = (field.height + sim.block_rows - 1) / sim.block_rows;
  try {
    sim.block_counts.assign(sim.block_count, StateCounts{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t k = 0; k < threads; ++k) {
    Scratch* scratch = sim.scratch[k].get();
    scratch->band_begin = static_cast<uint32_t>(uint64_t{sim.block_count} * k / threads);
    scratch->band_end = static_cast<uint32_t>(uint64_t{sim.block_count} * (k + 1) / threads);
    if (scratch->words == field.words) continue;
    scratch->sums.reset(new (std::nothrow) uint64_t[scratch_words(field.rule_count, field.words)]());
    if (!scratch->sums) return false;
    scratch->words = field.words;
  }
  return true;
}

StateCounts block_totals(const Simulation& sim) {
  StateCounts total;
  const Field& field = sim.fields[sim.current];
  for (const StateCounts& block : sim.block_counts)
    for (unsigned s = 1; s <= field.rule_count; ++s) total.counts[s] += block.counts[s];
  count_empty_cells(total, field);
  return total;
}

struct Edges {
  bool left = false, right = false, top = false, bottom = false;
};

Edges live_edges(const Field& field) {
  Edges edges;
  const uint32_t last = field.width - 1;
  for (unsigned s = 1; s <= field.rule_count; ++s) {
    for (uint32_t y = 0; y < field.height; ++y) {
      const uint64_t* row = plane_row(field, s, y);
      edges.left |= (row[0] & 1u) != 0;
      edges.right |= ((row[last / 64] >> (last % 64)) & 1u) != 0;
    }
    for (uint32_t w = 0; w < field.words; ++w) {
      edges.top |= plane_row(field, s, 0)[w] != 0;
      edges.bottom |= plane_row(field, s, field.height - 1)[w] != 0;
    }
  }
  return edges;
}

constexpr uint64_t MAX_SIDE = (uint64_t{1} << 31) - 1;

// Widens the window by at least 64 cells, and by half its size, on each
// side where a live cell touches its edge, so that every birth of the next
// generation falls inside it; the window moves left by whole words, so its
// rows are copied, not shifted.
bool grow_plane(Simulation& sim) {
  const Edges edges = live_edges(sim.fields[sim.current]);
  if (!edges.left && !edges.right && !edges.top && !edges.bottom) return true;
  Field& old = sim.fields[sim.current];
  const uint32_t add_words = std::max<uint32_t>(1, old.words / 2);
  const uint32_t add_rows = std::max<uint32_t>(64, old.height / 2);
  const uint32_t left_words = edges.left ? add_words : 0;
  const uint64_t width = uint64_t{old.width} + (edges.left ? add_words * 64 : 0) + (edges.right ? add_words * 64 : 0);
  const uint32_t top_rows = edges.top ? add_rows : 0;
  const uint64_t height = uint64_t{old.height} + top_rows + (edges.bottom ? add_rows : 0);
  if (width > MAX_SIDE || height > MAX_SIDE) return false;

  sim.fields[1 - sim.current] = Field{};
  Field grown;
  if (!allocate_field(grown, old.rule_count, static_cast<uint32_t>(width), static_cast<uint32_t>(height), false))
    return false;
  grown.left = old.left - int64_t{left_words} * 64;
  grown.top = old.top - top_rows;
  for (unsigned s = 1; s <= old.rule_count; ++s)
    for (uint32_t y = 0; y < old.height; ++y)
      std::memcpy(plane_row(grown, s, y + top_rows) + left_words, plane_row(old, s, y),
                  old.words * sizeof(uint64_t));
  old = std::move(grown);
  Field next;
  if (!allocate_field(next, old.rule_count, old.width, old.height, false)) return false;
  sim.fields[1 - sim.current] = std::move(next);
  return lay_out_blocks(sim);
}

}  // namespace

bool start_simulation(Simulation& sim, Field&& start, const RuleList& rules, CollisionAction action,
                      unsigned threads, bool census) {
  sim.action = action;
  sim.rules.clear();
  for (const Rule& rule : rules)
    sim.rules.push_back({count_function(rule.birth_mask), count_function(rule.survival_mask)});
  sim.census = census;
  sim.current = 0;
  sim.generation = 0;
  sim.fields[0] = std::move(start);
  const Field& field = sim.fields[0];
  if (!allocate_field(sim.fields[1], field.rule_count, field.width, field.height, field.torus)) return false;
  sim.counts = count_states(field);

  // A thread needs a block of its own to be worth starting.
  const uint32_t most = std::max<uint32_t>(1, field.height / 16);
  const unsigned count = std::max(1u, std::min<unsigned>(threads, most));
  for (unsigned k = 0; k < count; ++k) sim.scratch.push_back(std::make_unique<Scratch>());
  if (!lay_out_blocks(sim)) return false;
  sim.cpus = usable_cpus();
  sim.pinned = count > 1 && count <= sim.cpus.size() && pin_this_thread(sim.cpus[0]);
  for (unsigned k = 1; k < count; ++k) {
    try {
      sim.threads.emplace_back(worker, &sim, k);
    } catch (const std::system_error&) {
      // A thread that cannot start means fewer threads: the bands are laid
      // out again among those that did.
      sim.scratch.resize(k);
      return lay_out_blocks(sim);
    }
  }
  return true;
}

bool advance(Simulation& sim) {
  if (!sim.fields[sim.current].torus && !grow_plane(sim)) return false;
  const uint32_t epoch = static_cast<uint32_t>(sim.generation + 1);
  sim.done_blocks.store(0, std::memory_order_relaxed);
  for (auto& scratch : sim.scratch)
    scratch->next_block.store(uint64_t{epoch} << 32 | scratch->band_begin, std::memory_order_release);
  if (!sim.threads.empty()) {
    sim.epoch.store(epoch, std::memory_order_release);
    sim.epoch.notify_all();
  }
  run_blocks(sim, 0, epoch);
  for (uint32_t done; (done = sim.done_blocks.load(std::memory_order_acquire)) != sim.block_count;)
    wait_while(sim.done_blocks, done);
  sim.current = 1 - sim.current;
  ++sim.generation;
  if (sim.census) sim.counts = block_totals(sim);
  return true;
}

void stop_simulation(Simulation& sim) {
  sim.stopping.store(true, std::memory_order_release);
  sim.epoch.fetch_add(1, std::memory_order_release);
  sim.epoch.notify_all();
  for (std::thread& t : sim.threads) t.join();
  sim.threads.clear();
  if (sim.pinned) unpin_this_thread(sim.cpus);
  sim.pinned = false;
}
