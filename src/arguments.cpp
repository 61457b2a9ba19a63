/*
 * Checks the two arguments, the collision action and the rules list, and turns outcomes into
 * messages and exit statuses. check_arguments does the reading without printing and returns either
 * the rules and action with any warnings, or an outcome with its detail. check_rules_and_action
 * adds the printing of warnings, and report prints a refusal and returns its status. Diagnostics
 * go to standard error, while answers to help and version requests go to standard output.
 */
#include "arguments.h"

#include <cstdio>
#include <vector>

const std::string_view COLLISION_ACTION_HELP =
    "COLLISION-ACTION  values:\n"
    "       0 - mutual destruction of newborn cells, old cell has priority\n"
    "       1 - mutual destruction of newborn cells, new cell has priority\n"
    "       2 - left rule has priority for new cell, old cell has priority\n"
    "       3 - left rule has priority for new cell, new cell has priority\n";

namespace {

void write(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}

// The item between double quotes, with quotes, backslashes and control
// characters escaped so that the message stays on one line.
std::string quoted(std::string_view item) {
  std::string text = "\"";
  for (char c : item) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and be escaped; as
    // unsigned they pass through, so UTF-8 text stays readable.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      constexpr char HEX[] = "0123456789abcdef";
      text += "\\x";
      // Two hex digits, high half first: byte 0x1b gives 1 and 11, written as \x1b.
      text += HEX[u >> 4];
      text += HEX[u & 15];
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// The outcome's own line, then one line for the first refused item, counted from 1: for "life,foo"
// it names item 2 "foo". Later refused items are not mentioned.
std::string refused_list_message(std::string_view list_text) {
  std::string message(outcome_message(Outcome::BAD_RULES_LIST));
  const std::vector<std::string_view> items = list_items(list_text);
  for (size_t k = 0; k < items.size(); ++k) {
    if (parse_rule(items[k])) continue;
    message += "item " + std::to_string(k + 1) + " " + quoted(items[k]) + " is not a rule: " +
               std::string(refusal_reason(items[k])) + "\n";
    break;
  }
  return message;
}

// `rules` is the list as read: one rule per item.
std::string list_warnings(std::string_view list_text, const RuleList& rules) {
  std::string warnings;
  const std::vector<std::string_view> items = list_items(list_text);
  for (size_t k = 0; k < items.size(); ++k) {
    // Items and rules are paired by position, so the list must have been accepted whole before
    // this is called.
    const std::string doubts = item_doubts(items[k], rules[k]);
    if (doubts.empty()) continue;
    warnings += "warning: item " + std::to_string(k + 1) + " " + quoted(items[k]) + " reads as " +
                bs_notation(rules[k]) + ": " + doubts + "\n";
  }
  return warnings;
}

// The detail where there is one, else the outcome's own message.
std::string_view message_of(Outcome outcome, std::string_view detail) {
  // The detail replaces the outcome's message rather than following it: refused_list_message
  // already begins with that line, which would otherwise appear twice.
  return detail.empty() ? outcome_message(outcome) : detail;
}

}  // namespace

// The order of the checks decides which fault is reported: the list's notation, then its length,
// then the action. A bad list with a bad action is therefore BAD_RULES_LIST. On a refusal the
// rules are empty and MUTUAL_OLD only fills the field, so callers must look at the outcome first.
CheckedArguments check_arguments(const char* action_text, std::string_view list_text) {
  std::optional<RuleList> rules = parse_rule_list(list_text);
  if (!rules) return {Outcome::BAD_RULES_LIST, {}, MUTUAL_OLD, refused_list_message(list_text), {}};
  if (rules->size() > MAX_RULES) return {Outcome::TOO_MANY_RULES, {}, MUTUAL_OLD, {}, {}};
  const std::optional<CollisionAction> action = parse_collision_action(action_text);
  if (!action) return {Outcome::BAD_MODE, {}, MUTUAL_OLD, {}, {}};
  // Made before the return, which moves the rules away.
  std::string warnings = list_warnings(list_text, *rules);
  return {Outcome::TABLE_WRITTEN, std::move(*rules), *action, {}, std::move(warnings)};
}

CheckedArguments check_rules_and_action(const char* action_text, std::string_view list_text) {
  CheckedArguments checked = check_arguments(action_text, list_text);
  // Only an accepted list has warnings; for a refusal this writes nothing, and the caller still
  // has to pass the outcome to report.
  write(checked.warnings);
  return checked;
}

// Accepts 1 to 64 ASCII letters, digits, underscores and hyphens. The explicit ranges keep the
// answer independent of the locale, and spaces, dots and slashes are refused.
bool valid_rule_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_' && c != '-') return false;
  }
  return true;
}

// Messages carry their own newline, and callers add none. An empty one means there is nothing to
// print, as for success and for USAGE, where report prints the usage text instead.
std::string_view outcome_message(Outcome outcome) {
  switch (outcome) {
    case Outcome::TABLE_WRITTEN: return "";
    case Outcome::USAGE: return "";
    case Outcome::BAD_RULES_LIST: return "Wrong rules-list format\n";
    case Outcome::TOO_MANY_RULES: return "Too many rules\n";
    case Outcome::BAD_MODE: return "Wrong mode\n";
    case Outcome::WRITE_ERROR: return "Write error\n";
    case Outcome::BAD_RULE_NAME: return "Wrong rule name\n";
    case Outcome::OUT_OF_MEMORY: return "Out of memory\n";
    case Outcome::BAD_OPTION: return "Wrong option\n";
    case Outcome::UNREADABLE_PATTERN: return "Unreadable pattern\n";
    case Outcome::BAD_PATTERN: return "Wrong pattern\n";
    case Outcome::FIELD_TOO_LARGE: return "Field too large\n";
    case Outcome::NO_PNG_SUPPORT: return "Built without PNG support\n";
  }
  // Reached only by a value that is none of the cases above.
  return "";
}

// The number of the outcome is the process's exit status, so renumbering the enum changes what
// scripts see.
int report(Outcome outcome, std::string_view usage, std::string_view detail) {
  if (outcome == Outcome::USAGE) {
    write(usage);
    write(COLLISION_ACTION_HELP);
  }
  write(message_of(outcome, detail));
  return static_cast<int>(outcome);
}

int report(const Ending& ending, std::string_view usage) {
  return report(ending.outcome, usage, ending.detail);
}

std::string_view ending_message(const Ending& ending) { return message_of(ending.outcome, ending.detail); }

Ending answer_help_or_version(bool help, std::string_view usage, std::string_view program) {
  const std::string text = help ? std::string(usage) + std::string(COLLISION_ACTION_HELP)
                                : std::string(program) + " " CELLQUILT_VERSION "\n";
  // fwrite may only fill the buffer, so the flush is what reveals a full disk or a closed output;
  // without it the failure would be reported as success.
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  return Ending{written ? Outcome::TABLE_WRITTEN : Outcome::WRITE_ERROR};
}
