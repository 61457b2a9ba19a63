// cellquilt-golly: the same combined rule as a Golly rule file, as a rule
// tree that Golly runs and as a table with "permute" symmetry that a person
// can read. Permute is outer-totalistic, so the table needs one line per
// centre state and neighbour multiset, at most 75,582 x 12 at eleven rules.
#pragma once

#include <string_view>

#include "arguments.h"
#include "output.h"

// The colours of @COLORS: a dark empty cell, then one bright, distinct
// colour per rule, as red, green and blue.
extern const unsigned char STATE_COLOURS[MAX_STATES][3];

// The whole rule file; `list_text` is the list as given, already checked.
bool write_golly_rule(Output& out, const RuleList& rules, CollisionAction action,
                      std::string_view list_text, std::string_view name);

Ending run_golly_export(int argc, const char* const* argv, Output& out);

extern const std::string_view GOLLY_USAGE;
