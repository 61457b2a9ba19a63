/*
 * Converts between a neighbourhood's index and its base-S digits, and builds the census of those
 * digits.
 */
#include "neighbourhood.h"

uint64_t integer_power(uint64_t base, unsigned exponent) {
  uint64_t power = 1;
  while (exponent-- > 0) power *= base;
  return power;
}

NeighbourDigits decode_neighbourhood(uint32_t index, unsigned state_count) {
  NeighbourDigits digits;
  // Remainders yield the last digit first, so filling runs backwards: index 5 with 3 states ends
  // in digits 1, 2.
  for (unsigned k = NEIGHBOURS; k-- > 0;) {
    digits.d[k] = static_cast<uint8_t>(index % state_count);
    index /= state_count;
  }
  return digits;
}

uint32_t neighbourhood_index(const NeighbourDigits& digits, unsigned state_count) {
  uint32_t index = 0;
  for (uint8_t d : digits.d) index = index * state_count + d;
  return index;
}

Census count_neighbours(const NeighbourDigits& digits, const RuleList& rules) {
  Census census{};
  for (uint8_t d : digits.d) ++census.count[d];
  // Verdicts read the finished counts, so this follows the counting loop.
  for (unsigned state = 1; state <= rules.size(); ++state) update_rule_verdict(census, rules, state);
  return census;
}
