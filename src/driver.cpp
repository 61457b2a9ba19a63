#include "driver.h"

#include <cstdio>
#include <string>

#include "table_lines.h"

const std::string_view COLLISION_ACTION_HELP =
    "COLLISION-ACTION  values:\n"
    "       0 - mutual destruction of newborn cells, old cell has priority\n"
    "       1 - mutual destruction of newborn cells, new cell has priority\n"
    "       2 - left rule has priority for new cell, old cell has priority\n"
    "       3 - left rule has priority for new cell, new cell has priority\n";

const std::string_view CELLQUILT_USAGE =
    "USAGE: cellquilt COLLISION-ACTION RULES-LIST\n"
    "       cellquilt 2 life,life,seeds,23/36,B12S5\n"
    "       cellquilt 0 S012345678/B3\n";

CheckedArguments check_rules_and_action(const char* action_text, std::string_view list_text) {
  std::optional<RuleList> rules = parse_rule_list(list_text);
  if (!rules) return {Outcome::BAD_RULES_LIST, {}, MUTUAL_OLD};
  if (rules->size() > MAX_RULES) return {Outcome::TOO_MANY_RULES, {}, MUTUAL_OLD};
  const std::optional<CollisionAction> action = parse_collision_action(action_text);
  if (!action) return {Outcome::BAD_MODE, {}, MUTUAL_OLD};
  return {Outcome::TABLE_WRITTEN, std::move(*rules), *action};
}

Outcome run(int argc, const char* const* argv, Output& out) {
  if (argc != 3) return Outcome::USAGE;
  const std::string_view list_text = argv[2];

  // The first header line goes out before the list is read, so that it
  // stands alone on standard output after any refused argument.
  if (!output_text(out, "# ") || !output_text(out, list_text) || !output_text(out, "\n") ||
      !output_flush(out))
    return Outcome::WRITE_ERROR;

  const CheckedArguments checked = check_rules_and_action(argv[1], list_text);
  if (checked.outcome != Outcome::TABLE_WRITTEN) return checked.outcome;

  const std::string states = "Moore\nstates " + std::to_string(checked.rules.size() + 1) + "\n";
  if (!output_text(out, states) || !write_table_lines(out, checked.rules, checked.action, table_threads()) ||
      !output_flush(out))
    return Outcome::WRITE_ERROR;
  return Outcome::TABLE_WRITTEN;
}

std::string_view outcome_message(Outcome outcome) {
  switch (outcome) {
    case Outcome::TABLE_WRITTEN: return "";
    case Outcome::USAGE: return "";
    case Outcome::BAD_RULES_LIST: return "Wrong rules-list format\n";
    case Outcome::TOO_MANY_RULES: return "Too many rules\n";
    case Outcome::BAD_MODE: return "Wrong mode\n";
    case Outcome::WRITE_ERROR: return "Write error\n";
    case Outcome::BAD_RULE_NAME: return "Wrong rule name\n";
  }
  return "";
}

namespace {
void write(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}
}  // namespace

int report(Outcome outcome, std::string_view usage) {
  if (outcome == Outcome::USAGE) {
    write(usage);
    write(COLLISION_ACTION_HELP);
  }
  write(outcome_message(outcome));
  return static_cast<int>(outcome);
}
