// The run of cellquilt: header, table, and the checks of its arguments.
#pragma once

#include "arguments.h"
#include "output.h"

extern const std::string_view CELLQUILT_USAGE;

Ending run(int argc, const char* const* argv, Output& out);
