// Neighbourhoods: the eight neighbour states of a cell as one base-S number,
// the count of neighbours per state, and the transition line format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rules.h"

constexpr unsigned MAX_STATES = MAX_RULES + 1;
constexpr unsigned NEIGHBOURS = 8;
// Centre, eight neighbours, new state, newline.
constexpr size_t LINE_BYTES = NEIGHBOURS + 3;

// d[0] is d1, the most significant digit of the neighbourhood index, and
// d[7] is d8, the least significant.
struct NeighbourDigits {
  uint8_t d[NEIGHBOURS];
};

// How many neighbours are in each state, and what each rule makes of the
// count of its own state. count[0] holds the empty neighbours so that moving
// a neighbour from state to state needs no test; bit 0 of born and survives
// is never set.
struct Census {
  uint8_t count[MAX_STATES];
  uint32_t born;      // bit k: rule k's birth_mask has bit count[k]
  uint32_t survives;  // bit k: rule k's survival_mask has bit count[k]
};

uint64_t integer_power(uint64_t base, unsigned exponent);
NeighbourDigits decode_neighbourhood(uint32_t index, unsigned state_count);
uint32_t neighbourhood_index(const NeighbourDigits& digits, unsigned state_count);

// `rules` holds at most MAX_RULES rules and every digit is at most its size.
Census count_neighbours(const NeighbourDigits& digits, const RuleList& rules);

inline void update_rule_verdict(Census& census, const RuleList& rules, unsigned state) {
  if (state == 0) return;
  const Rule& rule = rules[state - 1];
  const unsigned count = census.count[state];
  const uint32_t bit = 1u << state;
  census.born = (census.born & ~bit) | (((rule.birth_mask >> count) & 1u) << state);
  census.survives = (census.survives & ~bit) | (((rule.survival_mask >> count) & 1u) << state);
}

// One neighbour changes from state `from` to state `to`.
inline void move_neighbour(Census& census, const RuleList& rules, unsigned from, unsigned to) {
  --census.count[from];
  ++census.count[to];
  update_rule_verdict(census, rules, from);
  update_rule_verdict(census, rules, to);
}

// States 10 and 11 are ':' and ';' as centres but 'K' and 'L' as neighbours:
// tables already written rely on both.
inline char centre_char(unsigned state) { return static_cast<char>('0' + state); }
inline char neighbour_char(unsigned state) {
  return static_cast<char>(state <= 9 ? '0' + state : 'A' + state);
}

// Writes one transition line at `at` and returns the end of it. The
// neighbours come already mapped by neighbour_char, d1 first.
inline char* emit_transition(char* at, unsigned centre, const char (&neighbours)[NEIGHBOURS],
                             unsigned new_state) {
  at[0] = centre_char(centre);
  std::memcpy(at + 1, neighbours, NEIGHBOURS);
  at[9] = centre_char(new_state);
  at[10] = '\n';
  return at + LINE_BYTES;
}
