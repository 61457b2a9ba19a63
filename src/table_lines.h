// The transition lines of cellquilt's table, formatted range by range: on
// the calling thread through its Output, or on several threads whose ranges
// are written strictly in order while the next ones are formatted.
#pragma once

#include <cstdint>

#include "collision.h"
#include "output.h"

// The neighbourhood indexes cut into ranges of one width, narrow enough that
// the lines of a range (at most one per centre state and index) always fit
// one output buffer, so the loop that formats a range never checks for room.
struct TableRanges {
  unsigned state_count;
  uint64_t neighbourhoods;
  uint64_t width;
  uint64_t count;
  size_t capacity;  // bytes a range can take at most
};

TableRanges table_ranges(unsigned state_count);

// Formats the lines of one range at `at` and returns their end: for every
// necklace of the range in increasing index order, its changing centres in
// increasing state order.
char* format_range(char* at, const TableRanges& ranges, uint64_t range, const RuleList& rules,
                   CollisionAction action);

struct TableThreads {
  unsigned formatters;  // 0: formatted and written on the calling thread
  unsigned spares;      // formatters that take a range only while the writer waits for one
};

// The formatting threads worth running here, for the cores this process may
// use: none on a single core; on two, one formatter and one spare beside the
// writer.
TableThreads table_threads();

// Writes every line after what `out` holds already. With no threads, or a
// table of one range, on the calling thread; otherwise `out` is flushed
// first, and `threads` formatters (the calling thread one of them) and
// `spare_threads` spares format while another thread writes. A thread or
// buffer that cannot be had means fewer threads, down to the calling thread
// alone, never a different table. False if standard output refused a write.
bool write_table_lines(Output& out, const RuleList& rules, CollisionAction action, unsigned threads,
                       unsigned spare_threads = 0);
