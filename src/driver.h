// The run of cellquilt: argument checks, header, table, and the one place
// where an outcome becomes a message and an exit status.
#pragma once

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
};

// The lines of the rotation-reduced table after the header: for every
// necklace in increasing index order, its changing centres in increasing
// state order.
bool write_table(Output& out, const RuleList& rules, CollisionAction action);

Outcome run(int argc, const char* const* argv, Output& out);

// Writes the usage text or the message of the outcome to standard error and
// gives the exit status.
int report(Outcome outcome);
