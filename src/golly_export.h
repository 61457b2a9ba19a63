// cellquilt-golly: the same combined rule as a Golly rule file, as a rule
// tree that Golly runs and as a table with "permute" symmetry that a person
// can read. Permute is outer-totalistic, so the table needs one line per
// centre state and neighbour multiset, at most 75,582 x 12 at eleven rules.
#pragma once

#include <string_view>

#include "arguments.h"
#include "output.h"

Ending run_golly_export(int argc, const char* const* argv, Output& out);

extern const std::string_view GOLLY_USAGE;
