#include "driver.h"

#include <cstdio>
#include <string>

#include "necklace_walk.h"

bool write_table(Output& out, const RuleList& rules, CollisionAction action) {
  const unsigned rule_count = static_cast<unsigned>(rules.size());
  NecklaceWalk walk = start_necklace_walk(rule_count + 1, rules);
  do {
    char* at = output_room(out, MAX_STATES * LINE_BYTES);
    if (!at) return false;
    const Resolution r = resolve_neighbourhood(walk.census, action, rule_count);
    for (uint32_t centres = r.changes; centres; centres &= centres - 1) {
      const unsigned centre = static_cast<unsigned>(std::countr_zero(centres));
      const unsigned new_state = (r.taken >> centre) & 1u ? r.first_birth_rule : 0;
      at = emit_transition(at, centre, walk.chars, new_state);
    }
    output_commit(out, at);
  } while (next_necklace(walk, rules));
  return true;
}

Outcome run(int argc, const char* const* argv, Output& out) {
  if (argc != 3) return Outcome::USAGE;
  const char* action_text = argv[1];
  const std::string_view list_text = argv[2];

  // The first header line goes out before the list is read, so that it
  // stands alone on standard output after any refused argument.
  if (!output_text(out, "# ") || !output_text(out, list_text) || !output_text(out, "\n") ||
      !output_flush(out))
    return Outcome::WRITE_ERROR;

  const std::optional<RuleList> rules = parse_rule_list(list_text);
  if (!rules) return Outcome::BAD_RULES_LIST;
  if (rules->size() > MAX_RULES) return Outcome::TOO_MANY_RULES;
  const std::optional<CollisionAction> action = parse_collision_action(action_text);
  if (!action) return Outcome::BAD_MODE;

  const std::string states = "Moore\nstates " + std::to_string(rules->size() + 1) + "\n";
  if (!output_text(out, states) || !write_table(out, *rules, *action) || !output_flush(out))
    return Outcome::WRITE_ERROR;
  return Outcome::TABLE_WRITTEN;
}

int report(Outcome outcome) {
  static constexpr std::string_view USAGE_TEXT =
      "USAGE: cellquilt COLLISION-ACTION RULES-LIST\n"
      "       cellquilt 2 life,life,seeds,23/36,B12S5\n"
      "       cellquilt 0 S012345678/B3\n"
      "COLLISION-ACTION  values:\n"
      "       0 - mutual destruction of newborn cells, old cell has priority\n"
      "       1 - mutual destruction of newborn cells, new cell has priority\n"
      "       2 - left rule has priority for new cell, old cell has priority\n"
      "       3 - left rule has priority for new cell, new cell has priority\n";
  std::string_view message;
  switch (outcome) {
    case Outcome::TABLE_WRITTEN: break;
    case Outcome::USAGE: message = USAGE_TEXT; break;
    case Outcome::BAD_RULES_LIST: message = "Wrong rules-list format\n"; break;
    case Outcome::TOO_MANY_RULES: message = "Too many rules\n"; break;
    case Outcome::BAD_MODE: message = "Wrong mode\n"; break;
    case Outcome::WRITE_ERROR: message = "Write error\n"; break;
  }
  if (!message.empty()) std::fwrite(message.data(), 1, message.size(), stderr);
  return static_cast<int>(outcome);
}
