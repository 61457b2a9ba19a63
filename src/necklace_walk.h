// The walk over the neighbourhoods a rotation-reduced table writes.
//
// Every decision of the combined rule depends only on how many neighbours
// are in each state, which is the same for all eight cyclic shifts of a
// neighbourhood. Of each class of shifts the table holds one line per
// centre state, that of the shift with the smallest neighbourhood index, and
// the lines come in increasing index order. The smallest shifts are exactly
// the necklaces of length 8 over S symbols, and visiting the necklaces in
// lexicographic order is visiting those indexes in increasing order. So
// resolving each necklace once gives the same lines, in the same order, as
// resolving every neighbourhood and skipping the shifts already written,
// without a record of what was written.
#pragma once

#include "neighbourhood.h"

struct NecklaceWalk {
  unsigned state_count;
  NeighbourDigits digits;
  char chars[NEIGHBOURS];  // neighbour_char of each digit, d1 first
  Census census;
};

// Starts at the first necklace whose index is `index` or more (index 0:
// eight empty neighbours); false if there is none. `rules` holds at most
// MAX_RULES rules and state_count is one more than their number.
bool start_necklace_walk_at(NecklaceWalk& walk, uint32_t index, unsigned state_count,
                            const RuleList& rules);

// Moves to the next necklace in increasing index order, keeping chars and
// census up to date; false once the last one (eight of the highest state)
// has been visited.
bool next_necklace(NecklaceWalk& walk, const RuleList& rules);
