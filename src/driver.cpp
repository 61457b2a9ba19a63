#include "driver.h"

#include <string>

#include "table_lines.h"

const std::string_view CELLQUILT_USAGE =
    "USAGE: cellquilt COLLISION-ACTION RULES-LIST\n"
    "       cellquilt 2 life,life,seeds,23/36,B12S5\n"
    "       cellquilt 0 S012345678/B3\n";

Ending run(int argc, const char* const* argv, Output& out) {
  if (argc != 3) return {Outcome::USAGE};
  const std::string_view list_text = argv[2];

  // The first header line goes out before the list is read, so that it
  // stands alone on standard output after any refused argument.
  if (!output_text(out, "# ") || !output_text(out, list_text) || !output_text(out, "\n") ||
      !output_flush(out))
    return {Outcome::WRITE_ERROR};

  const CheckedArguments checked = check_rules_and_action(argv[1], list_text);
  if (checked.outcome != Outcome::TABLE_WRITTEN) return {checked.outcome, checked.detail};

  const std::string states = "Moore\nstates " + std::to_string(checked.rules.size() + 1) + "\n";
  const TableThreads threads = table_threads();
  if (!output_text(out, states) ||
      !write_table_lines(out, checked.rules, checked.action, threads.formatters, threads.spares) ||
      !output_flush(out))
    return {Outcome::WRITE_ERROR};
  return {Outcome::TABLE_WRITTEN};
}
