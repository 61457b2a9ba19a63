// Collision resolution: how the rules of a quilt meet where births happen.
#pragma once

#include <cstdint>
#include <optional>

#include "neighbourhood.h"

enum CollisionAction : int {
  MUTUAL_OLD = 0,  // simultaneous births destroy each other; a surviving cell stays
  MUTUAL_NEW = 1,  // simultaneous births destroy each other; a newborn replaces a survivor
  LEFT_OLD = 2,    // the leftmost rule giving birth wins; a surviving cell stays
  LEFT_NEW = 3,    // the leftmost rule giving birth wins; a newborn replaces a survivor
};

// The transitions of one neighbourhood, for every centre state at once.
// A centre c whose bit is set in `changes` becomes first_birth_rule if its
// bit is set in `taken`, else the empty state.
struct Resolution {
  uint32_t changes;
  uint32_t taken;
  unsigned first_birth_rule;
};

Resolution resolve_neighbourhood(const Census& census, CollisionAction action, unsigned rule_count);

// The state a centre whose bit is set in `changes` becomes.
inline unsigned changed_state(const Resolution& r, unsigned centre) {
  return (r.taken >> centre) & 1u ? r.first_birth_rule : 0;
}

// Reads the action leniently, as atoi would: leading ASCII white space, one
// sign, then digits up to the first other character (none gives 0). Gives
// nothing for a value outside 0 to 3, however many digits it has.
std::optional<CollisionAction> parse_collision_action(const char* text);
