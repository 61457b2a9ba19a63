#include "generation.h"

#include <bit>
#include <cstring>
#include <new>
#include <system_error>

CountFunction count_function(uint32_t mask) {
  const auto word = [mask](unsigned count) -> uint64_t { return (mask >> count) & 1u ? ~uint64_t{0} : 0; };
  CountFunction f;
  for (unsigned i = 0; i < 4; ++i) {
    f.pair_low[i] = word(2 * i);
    f.pair_diff[i] = word(2 * i) ^ word(2 * i + 1);
  }
  f.eight = word(0) ^ word(8);
  return f;
}

namespace {

// Four words at once; the compiler turns the operators into vector
// instructions of whatever width the target has.
using V = uint64_t __attribute__((vector_size(32)));
constexpr unsigned LANES = sizeof(V) / sizeof(uint64_t);

inline V load(const uint64_t* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(uint64_t* p, V v) { std::memcpy(p, &v, sizeof v); }
inline V splat(uint64_t x) { return V{x, x, x, x}; }

// A staged row of one plane: the cells with a guard word on either side
// (cells[0] and the words past the row), so that each cell's west and east
// neighbours are one unaligned load away; on a torus the guard bits hold
// the cells the row wraps to. a0 and a1 are the two bits of the sum of each
// cell and its west and east neighbours.
struct Staged {
  uint64_t* cells;  // padded + 2 words
  uint64_t* a0;     // padded words
  uint64_t* a1;
};

size_t staged_words(size_t padded) { return 3 * padded + 2; }

Staged staged_slot(Band& band, unsigned plane, unsigned slot) {
  uint64_t* base = band.scratch.get() + (plane * 3 + slot) * staged_words(band.padded);
  return Staged{base, base + band.padded + 2, base + 2 * band.padded + 2};
}

uint64_t* output_row(Band& band, unsigned rule_count, unsigned plane) {
  return band.scratch.get() + rule_count * 3 * staged_words(band.padded) + plane * band.padded;
}

size_t scratch_words(unsigned rule_count, size_t padded) {
  return rule_count * (3 * staged_words(padded) + padded);
}

// `row` is nullptr for a row beyond the edge of the plane: all empty.
void stage(Staged s, const uint64_t* row, const Field& field, size_t padded) {
  std::memset(s.cells, 0, (padded + 2) * sizeof(uint64_t));
  if (row) {
    std::memcpy(s.cells + 1, row, field.words * sizeof(uint64_t));
    if (field.torus) {
      const uint32_t last = field.width - 1;
      s.cells[0] = ((row[last / 64] >> (last % 64)) & 1u) << 63;
      s.cells[1 + field.width / 64] |= (row[0] & 1u) << (field.width % 64);
    }
  }
  for (size_t j = 0; j < padded; j += LANES) {
    const V c = load(s.cells + 1 + j);
    const V w = (c << 1) | (load(s.cells + j) >> 63);
    const V e = (c >> 1) | (load(s.cells + 2 + j) << 63);
    const V x = w ^ c;
    store(s.a0 + j, x ^ e);
    store(s.a1 + j, (w & c) | (e & x));
  }
}

inline V evaluate(const CountFunction& f, V s0, V s1, V s2, V s3) {
  const V l0 = splat(f.pair_low[0]) ^ (s0 & splat(f.pair_diff[0]));
  const V l1 = splat(f.pair_low[1]) ^ (s0 & splat(f.pair_diff[1]));
  const V l2 = splat(f.pair_low[2]) ^ (s0 & splat(f.pair_diff[2]));
  const V l3 = splat(f.pair_low[3]) ^ (s0 & splat(f.pair_diff[3]));
  const V m0 = l0 ^ (s1 & (l0 ^ l1));
  const V m1 = l2 ^ (s1 & (l2 ^ l3));
  const V n = m0 ^ (s2 & (m0 ^ m1));
  // A count of 8 has its three low bits clear, so the tree gave f(0).
  return n ^ (s3 & splat(f.eight));
}

// The next generation of one row of every plane, into the band's output
// rows. Per vector of cells and per rule: the neighbour count as four bit
// planes from the row sums above and below and the west and east
// neighbours, then birth and survival. Across the rules, in list order:
// `prefix` (some rule to the left gives birth) makes the first birth rule
// and `many` (two or more give birth); `keep` is every cell that survives
// under its own rule. Then an allowed birth of rule k fills the cell unless
// the cell is k's own (it follows its survival) or, with the old cell
// first, survives.
template <bool MUTUAL, bool NEW_FIRST>
inline void compute_row(const std::vector<RuleFunctions>& rules, const Staged* above,
                        const Staged* middle, const Staged* below, uint64_t* const* out,
                        size_t padded) {
  const unsigned rule_count = static_cast<unsigned>(rules.size());
  V first[MAX_RULES], own[MAX_RULES], kept[MAX_RULES];
  for (size_t j = 0; j < padded; j += LANES) {
    V prefix = splat(0), many = splat(0), keep = splat(0);
    for (unsigned k = 0; k < rule_count; ++k) {
      const V t0 = load(above[k].a0 + j), t1 = load(above[k].a1 + j);
      const V b0 = load(below[k].a0 + j), b1 = load(below[k].a1 + j);
      const V c = load(middle[k].cells + 1 + j);
      // The middle row's sum without the cell itself.
      const V a0 = load(middle[k].a0 + j);
      const V m0 = a0 ^ c;
      const V m1 = load(middle[k].a1 + j) ^ (c & ~a0);
      const V x = t0 ^ b0;
      const V s0 = x ^ m0;
      const V carry = (t0 & b0) | (m0 & x);
      const V y = t1 ^ b1;
      const V u = y ^ m1;
      const V v = (t1 & b1) | (m1 & y);
      const V s1 = u ^ carry;
      const V w = u & carry;
      const V s2 = v ^ w;
      const V s3 = v & w;
      const V born = evaluate(rules[k].birth, s0, s1, s2, s3);
      const V survives = evaluate(rules[k].survival, s0, s1, s2, s3);
      first[k] = born & ~prefix;
      many |= prefix & born;
      prefix |= born;
      own[k] = c;
      kept[k] = c & survives;
      keep |= kept[k];
    }
    const V allowed = MUTUAL ? prefix & ~many : prefix;
    for (unsigned k = 0; k < rule_count; ++k) {
      const V newborn = MUTUAL ? first[k] & ~many : first[k];
      V next;
      if constexpr (NEW_FIRST)
        next = (kept[k] & ~(allowed & ~newborn)) | (newborn & ~own[k]);
      else
        next = kept[k] | (newborn & ~(own[k] | keep));
      store(out[k] + j, next);
    }
  }
}

// Dispatched once per row: the action picks the specialised loop, and the
// clones give it the widest vectors the processor has.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void compute_row_for(
    CollisionAction action, const std::vector<RuleFunctions>& rules, const Staged* above,
    const Staged* middle, const Staged* below, uint64_t* const* out, size_t padded) {
  switch (action) {
    case MUTUAL_OLD: return compute_row<true, false>(rules, above, middle, below, out, padded);
    case MUTUAL_NEW: return compute_row<true, true>(rules, above, middle, below, out, padded);
    case LEFT_OLD: return compute_row<false, false>(rules, above, middle, below, out, padded);
    case LEFT_NEW: return compute_row<false, true>(rules, above, middle, below, out, padded);
  }
}

const uint64_t* source_row(const Field& field, unsigned state, int64_t y) {
  if (y < 0 || y >= field.height) {
    if (!field.torus) return nullptr;
    y = (y + field.height) % field.height;
  }
  return plane_row(field, state, static_cast<uint32_t>(y));
}

void run_band(Simulation& sim, Band& band) {
  const Field& from = sim.fields[sim.current];
  Field& to = sim.fields[1 - sim.current];
  const unsigned rule_count = from.rule_count;
  band.counts = StateCounts{};
  if (band.y0 >= band.y1) return;

  Staged slots[3][MAX_RULES];
  uint64_t* out[MAX_RULES];
  for (unsigned k = 0; k < rule_count; ++k) {
    for (unsigned s = 0; s < 3; ++s) slots[s][k] = staged_slot(band, k, s);
    out[k] = output_row(band, rule_count, k);
  }
  const uint64_t last_mask = from.width % 64 ? (uint64_t{1} << (from.width % 64)) - 1 : ~uint64_t{0};

  for (unsigned k = 0; k < rule_count; ++k) {
    stage(slots[0][k], source_row(from, k + 1, int64_t{band.y0} - 1), from, band.padded);
    stage(slots[1][k], source_row(from, k + 1, band.y0), from, band.padded);
  }
  unsigned above = 0;
  for (uint32_t y = band.y0; y < band.y1; ++y) {
    const unsigned middle = (above + 1) % 3, below = (above + 2) % 3;
    for (unsigned k = 0; k < rule_count; ++k)
      stage(slots[below][k], source_row(from, k + 1, int64_t{y} + 1), from, band.padded);
    compute_row_for(sim.action, sim.rules, slots[above], slots[middle], slots[below], out, band.padded);
    for (unsigned k = 0; k < rule_count; ++k) {
      uint64_t* row = plane_row(to, k + 1, y);
      std::memcpy(row, out[k], from.words * sizeof(uint64_t));
      row[from.words - 1] &= last_mask;
      if (sim.census) {
        uint64_t count = 0;
        for (uint32_t w = 0; w < from.words; ++w) count += static_cast<uint64_t>(std::popcount(row[w]));
        band.counts.counts[k + 1] += count;
      }
    }
    above = middle;
  }
}

void wait_for_change(const std::atomic<uint32_t>& value, uint32_t old) {
  // A generation of a small field takes microseconds: spin a little before
  // sleeping, so a thread does not pay a wake-up every generation.
  for (int spin = 0; spin < 4000; ++spin) {
    if (value.load(std::memory_order_acquire) != old) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

void worker(Simulation* sim, unsigned index) {
  uint32_t seen = 0;
  for (;;) {
    wait_for_change(sim->epoch, seen);
    seen = sim->epoch.load(std::memory_order_acquire);
    if (sim->stopping.load(std::memory_order_acquire)) return;
    run_band(*sim, *sim->bands[index]);
    if (sim->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) sim->pending.notify_one();
  }
}

size_t padded_words(const Field& field) {
  // Room for the east guard word past the row, in whole vectors.
  return (field.words + 1 + LANES - 1) / LANES * LANES;
}

// Bands of rows for the pool, and scratch for each; false without memory.
bool lay_out_bands(Simulation& sim) {
  const Field& field = sim.fields[sim.current];
  const auto count = static_cast<uint32_t>(sim.bands.size());
  const size_t padded = padded_words(field);
  for (uint32_t k = 0; k < count; ++k) {
    Band& band = *sim.bands[k];
    band.y0 = static_cast<uint32_t>(uint64_t{field.height} * k / count);
    band.y1 = static_cast<uint32_t>(uint64_t{field.height} * (k + 1) / count);
    if (band.padded != padded) {
      band.scratch.reset(new (std::nothrow) uint64_t[scratch_words(field.rule_count, padded)]);
      if (!band.scratch) return false;
      band.padded = padded;
    }
  }
  return true;
}

StateCounts band_counts(const Simulation& sim) {
  StateCounts total;
  const Field& field = sim.fields[sim.current];
  uint64_t live = 0;
  for (const auto& band : sim.bands)
    for (unsigned s = 1; s <= field.rule_count; ++s) total.counts[s] += band->counts.counts[s];
  for (unsigned s = 1; s <= field.rule_count; ++s) live += total.counts[s];
  total.counts[0] = uint64_t{field.width} * field.height - live;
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
  return lay_out_bands(sim);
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

  // A band of a few rows is not worth a thread of its own.
  const uint32_t most = std::max<uint32_t>(1, field.height / 8);
  const unsigned count = std::max(1u, std::min<unsigned>(threads, most));
  for (unsigned k = 0; k < count; ++k) sim.bands.push_back(std::make_unique<Band>());
  if (!lay_out_bands(sim)) return false;
  for (unsigned k = 1; k < count; ++k) {
    try {
      sim.threads.emplace_back(worker, &sim, k);
    } catch (const std::system_error&) {
      break;
    }
  }
  // The bands of threads that did not start are laid out again among the
  // threads that did.
  sim.bands.resize(sim.threads.size() + 1);
  return lay_out_bands(sim);
}

bool advance(Simulation& sim) {
  if (!sim.fields[sim.current].torus && !grow_plane(sim)) return false;
  const auto workers = static_cast<uint32_t>(sim.threads.size());
  if (workers > 0) {
    sim.pending.store(workers, std::memory_order_relaxed);
    sim.epoch.fetch_add(1, std::memory_order_release);
    sim.epoch.notify_all();
  }
  run_band(sim, *sim.bands[0]);
  for (uint32_t left; (left = sim.pending.load(std::memory_order_acquire)) != 0;) {
    wait_for_change(sim.pending, left);
  }
  sim.current = 1 - sim.current;
  ++sim.generation;
  if (sim.census) sim.counts = band_counts(sim);
  return true;
}

void stop_simulation(Simulation& sim) {
  sim.stopping.store(true, std::memory_order_release);
  sim.epoch.fetch_add(1, std::memory_order_release);
  sim.epoch.notify_all();
  for (std::thread& t : sim.threads) t.join();
  sim.threads.clear();
}
