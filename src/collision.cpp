#include "collision.h"

#include <bit>

Resolution resolve_neighbourhood(const Census& census, CollisionAction action, unsigned rule_count) {
  // Rule numbers follow the list, so the lowest bit is the leftmost rule.
  const unsigned first_birth_rule =
      census.born ? static_cast<unsigned>(std::countr_zero(census.born)) : 0;
  // One birth alone is a single bit; no popcount needed.
  const bool one_birth = census.born != 0 && (census.born & (census.born - 1)) == 0;
  const bool mutual = action == MUTUAL_OLD || action == MUTUAL_NEW;
  const bool birth_allowed = mutual ? one_birth : census.born != 0;
  const bool old_priority = action == MUTUAL_OLD || action == LEFT_OLD;

  const uint32_t occupied = ((2u << rule_count) - 1) & ~1u;
  // An allowed birth fills the empty centre and takes over every other
  // rule's cell; a cell of the newborn's own rule follows its survival alone.
  const uint32_t taken = birth_allowed ? (occupied & ~(1u << first_birth_rule)) | 1u : 0;
  const uint32_t dies = occupied & ~census.survives;
  const uint32_t changes = old_priority ? dies | (taken & 1u) : dies | taken;
  return Resolution{changes, taken, first_birth_rule};
}

std::optional<CollisionAction> parse_collision_action(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Saturates just past the largest action, so no number of digits overflows.
  unsigned value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<unsigned>(*text - '0');
    if (value > LEFT_NEW) value = LEFT_NEW + 1;
  }
  if (value > LEFT_NEW || (negative && value != 0)) return std::nullopt;
  return static_cast<CollisionAction>(value);
}
