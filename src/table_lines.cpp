#include "table_lines.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cores.h"
#include "necklace_walk.h"
#include "ordered_output.h"

namespace {

// The digits as one number that orders like the index, d1 most significant:
// a compare of two registers where a byte-wise compare would be a call.
uint64_t digits_key(const NeighbourDigits& digits) {
  uint64_t key;
  std::memcpy(&key, digits.d, sizeof key);
  if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
  return key;
}

// A range fills at most one output buffer: the one-thread path formats it
// straight into the buffer of its Output.
constexpr size_t RANGE_BYTES = OUTPUT_BUFFER_BYTES;
constexpr unsigned MAX_FORMAT_THREADS = 2;

struct FormatJob {
  OrderedOutput* out;
  const TableRanges* ranges;
  const RuleList* rules;
  CollisionAction action;
  std::atomic<uint64_t> next_range{0};
};

// Takes the next range and formats it; false once there is none left or a
// write has failed. Ranges are taken in increasing order, which the ordered
// output needs.
bool format_next_range(FormatJob* job) {
  const uint64_t range = job->next_range.fetch_add(1);
  if (range >= job->ranges->count) return false;
  char* at = claim_piece(*job->out, range);
  if (!at) return false;
  complete_piece(*job->out, range, format_range(at, *job->ranges, range, *job->rules, job->action));
  return true;
}

void format_ranges(FormatJob* job) {
  while (format_next_range(job)) {
  }
}

// Where the writer shares a core with the formatters, a spare formatter adds
// speed only while the sink costs the writer next to nothing (/dev/null), and
// would take the writer's core where the sink keeps it busy (a file, a pipe).
void format_ranges_while_writer_waits(FormatJob* job) {
  while (await_idle_writer(*job->out) && format_next_range(job)) {
  }
}

bool write_on_this_thread(Output& out, const TableRanges& ranges, const RuleList& rules,
                          CollisionAction action) {
  for (uint64_t range = 0; range < ranges.count; ++range) {
    char* at = output_room(out, ranges.capacity);
    if (!at) return false;
    output_commit(out, format_range(at, ranges, range, rules, action));
  }
  return true;
}

}  // namespace

TableRanges table_ranges(unsigned state_count) {
  TableRanges ranges;
  ranges.state_count = state_count;
  ranges.neighbourhoods = integer_power(state_count, NEIGHBOURS);
  ranges.width = RANGE_BYTES / (state_count * LINE_BYTES);
  ranges.count = (ranges.neighbourhoods + ranges.width - 1) / ranges.width;
  ranges.capacity = ranges.width * state_count * LINE_BYTES;
  return ranges;
}

char* format_range(char* at, const TableRanges& ranges, uint64_t range, const RuleList& rules,
                   CollisionAction action) {
  const uint64_t begin = range * ranges.width;
  const uint64_t end = std::min(begin + ranges.width, ranges.neighbourhoods);
  NecklaceWalk walk;
  if (!start_necklace_walk_at(walk, static_cast<uint32_t>(begin), ranges.state_count, rules)) return at;
  const uint64_t last = digits_key(decode_neighbourhood(static_cast<uint32_t>(end - 1), ranges.state_count));
  const unsigned rule_count = static_cast<unsigned>(rules.size());
  do {
    if (digits_key(walk.digits) > last) break;
    const Resolution r = resolve_neighbourhood(walk.census, action, rule_count);
    for (uint32_t centres = r.changes; centres; centres &= centres - 1) {
      const unsigned centre = static_cast<unsigned>(std::countr_zero(centres));
      at = emit_transition(at, centre, walk.chars, changed_state(r, centre));
    }
  } while (next_necklace(walk, rules));
  return at;
}

TableThreads table_threads() {
  const unsigned cores = usable_cores();
  if (cores <= 1) return {0, 0};
  if (cores == 2) return {1, 1};
  return {std::min(cores - 1, MAX_FORMAT_THREADS), 0};
}

bool write_table_lines(Output& out, const RuleList& rules, CollisionAction action, unsigned threads,
                       unsigned spare_threads) {
  const TableRanges ranges = table_ranges(static_cast<unsigned>(rules.size()) + 1);
  // A table of one range has nothing to overlap.
  if (threads == 0 || ranges.count == 1) return write_on_this_thread(out, ranges, rules, action);
  if (!output_flush(out)) return false;

  // Two slots a formatting thread, and two for the writer to work through;
  // none for spares, which format only while the writer waits, when slots
  // are free. A smaller ring keeps what was formatted warmer in the cache
  // when it is written. Without the slots, or without a writer, the one
  // thread does it all.
  OrderedOutput ordered;
  if (!start_ordered_output(ordered, out.fd, ranges.count, ranges.capacity, 2 * threads + 2))
    return write_on_this_thread(out, ranges, rules, action);

  // The calling thread is one of the formatters. A formatter that cannot
  // start leaves its ranges to those that did.
  FormatJob job{&ordered, &ranges, &rules, action};
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads - 1 + spare_threads);
  } catch (const std::bad_alloc&) {
  }
  for (unsigned k = 1; k < threads + spare_threads && helpers.size() < helpers.capacity(); ++k) {
    try {
      helpers.emplace_back(k < threads ? format_ranges : format_ranges_while_writer_waits, &job);
    } catch (const std::exception&) {  // std::system_error or std::bad_alloc: fewer threads
      break;
    }
  }
  format_ranges(&job);
  for (std::thread& t : helpers) t.join();
  return finish_ordered_output(ordered);
}
