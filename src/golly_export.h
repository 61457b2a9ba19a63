// cellquilt-golly: the same combined rule as a Golly rule file, as a rule
// tree that Golly runs and as a table with "permute" symmetry that a person
// can read. Permute is outer-totalistic, so the table needs one line per
// centre state and neighbour multiset, at most 75,582 x 12 at eleven rules.
#pragma once

#include <string_view>

#include "driver.h"
#include "golly_tree.h"

// Golly finds a rule by its file name, NAME.rule: 1 to 64 ASCII letters,
// digits, '_' or '-'.
bool valid_rule_name(std::string_view name);

// The @TABLE lines after its header: for every multiset of neighbour states
// (written in increasing order), the centres that change.
bool write_golly_transitions(Output& out, const RuleList& rules, CollisionAction action);

bool write_rule_tree(Output& out, const RuleTree& tree);

Outcome run_golly_export(int argc, const char* const* argv, Output& out);

extern const std::string_view GOLLY_USAGE;
