// What every program of cellquilt shares about its command line: the checks
// of COLLISION-ACTION and RULES-LIST in their fixed order, the outcomes, and
// the one place where an outcome becomes a message and an exit status.
#pragma once

#include <string>
#include <string_view>

#include "collision.h"
#include "rules.h"

// The exit status of each outcome is its value. cellquilt-run's own
// refusals are numbered from 8; cellquilt-match's follow the same numbers,
// its results files read where cellquilt-run reads patterns (9 and 10).
enum class Outcome : int {
  TABLE_WRITTEN = 0,
  USAGE = 1,
  BAD_RULES_LIST = 2,
  TOO_MANY_RULES = 3,
  BAD_MODE = 4,
  WRITE_ERROR = 5,
  BAD_RULE_NAME = 6,
  OUT_OF_MEMORY = 7,
  BAD_OPTION = 8,
  UNREADABLE_PATTERN = 9,
  BAD_PATTERN = 10,
  FIELD_TOO_LARGE = 11,
  NO_PNG_SUPPORT = 12,
};

// The closing lines of every usage text: the four collision actions.
extern const std::string_view COLLISION_ACTION_HELP;

struct CheckedArguments {
  Outcome outcome;  // TABLE_WRITTEN when both arguments are sound
  RuleList rules;
  CollisionAction action;
  // For a refused list, the whole message for report(): its first line,
  // then the first item that is no rule and why. Empty otherwise.
  std::string detail;
  // When both are sound, one line for each item that looks mistyped (a
  // rule that never gives birth, white space, a digit 9); the run goes on
  // as before.
  std::string warnings;
};

// The checks in their fixed order: list format, rule count, action.
CheckedArguments check_arguments(const char* action_text, std::string_view list_text);
// The same, with the warnings written to standard error.
CheckedArguments check_rules_and_action(const char* action_text, std::string_view list_text);

// Golly finds a rule by its file name, NAME.rule: 1 to 64 ASCII letters,
// digits, '_' or '-'.
bool valid_rule_name(std::string_view name);

// The one-line message of a refusal or failure; empty for success and for
// USAGE, whose text is the program's own.
std::string_view outcome_message(Outcome outcome);

// Writes the usage text (for USAGE), else `detail` when there is one, else
// the message of the outcome, to standard error, and gives the exit status.
int report(Outcome outcome, std::string_view usage, std::string_view detail = {});

// How a program's run ends: its outcome, and the message that replaces the
// outcome's own where there is more to say (CheckedArguments::detail).
struct Ending {
  Outcome outcome;
  std::string detail = {};
};

int report(const Ending& ending, std::string_view usage);

// The answer to --help (`usage` and the actions) or to --version (the
// program's name and version) on standard output; WRITE_ERROR when it
// cannot be written whole.
Ending answer_help_or_version(bool help, std::string_view usage, std::string_view program);

// What report() writes for an ending other than USAGE.
std::string_view ending_message(const Ending& ending);
