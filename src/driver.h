// The run of cellquilt: argument checks, header, table, and the one place
// where an outcome becomes a message and an exit status. The checks and the
// messages serve cellquilt-golly too.
#pragma once

#include <string_view>

#include "collision.h"
#include "output.h"
#include "rules.h"

// The exit status of each outcome is its value.
enum class Outcome : int {
  TABLE_WRITTEN = 0,
  USAGE = 1,
  BAD_RULES_LIST = 2,
  TOO_MANY_RULES = 3,
  BAD_MODE = 4,
  WRITE_ERROR = 5,
  BAD_RULE_NAME = 6,
};

// The closing lines of every usage text: the four collision actions.
extern const std::string_view COLLISION_ACTION_HELP;
extern const std::string_view CELLQUILT_USAGE;

struct CheckedArguments {
  Outcome outcome;  // TABLE_WRITTEN when both arguments are sound
  RuleList rules;
  CollisionAction action;
};

// The checks in their fixed order: list format, rule count, action.
CheckedArguments check_rules_and_action(const char* action_text, std::string_view list_text);

Outcome run(int argc, const char* const* argv, Output& out);

// The one-line message of a refusal or failure; empty for success and for
// USAGE, whose text is the program's own.
std::string_view outcome_message(Outcome outcome);

// Writes the usage text (for USAGE) or the message of the outcome to
// standard error and gives the exit status.
int report(Outcome outcome, std::string_view usage);
