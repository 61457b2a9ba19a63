#include "golly_export.h"

#include <algorithm>
#include <bit>
#include <string>

#include "golly_tree.h"

const std::string_view GOLLY_USAGE =
    "USAGE: cellquilt-golly COLLISION-ACTION RULES-LIST NAME\n"
    "       cellquilt-golly 2 life,life,seeds,23/36,B12S5 Quilt > Quilt.rule\n"
    "       cellquilt-golly 0 S012345678/B3 Inverse > Inverse.rule\n"
    "NAME  1 to 64 letters, digits, '_' or '-'; save the output as NAME.rule\n";

const unsigned char STATE_COLOURS[MAX_STATES][3] = {
    {16, 16, 24},   {255, 64, 64},  {64, 160, 255}, {255, 220, 0},  {0, 220, 100},  {255, 136, 0},
    {200, 90, 255}, {0, 230, 230},  {255, 110, 190}, {170, 255, 60}, {255, 255, 255}, {255, 200, 140},
};

namespace {

// Golly runs the first of @TREE and @TABLE it finds. It expands every line of
// a permute table into all of its orderings, which outgrows any memory
// beyond about seven rules, so the tree comes first and the table stays as
// the readable form of the same rule.
constexpr std::string_view RULE_NOTE =
    "# Golly runs the @TREE section. The @TABLE section below is the same rule,\n"
    "# one line for each centre state and neighbour multiset whose centre changes.\n";

// The longest line: ten fields of two digits and their separators.
constexpr size_t GOLLY_LINE_BYTES = 30;

char* put_state(char* at, unsigned state, char after) {
  if (state >= 10) *at++ = static_cast<char>('0' + state / 10);
  *at++ = static_cast<char>('0' + state % 10);
  *at++ = after;
  return at;
}

// Each state named by its rule as the list gives it. Golly 3.3 passes over
// the section; later versions show the names.
std::string state_names(std::string_view list_text) {
  std::string names = "\n@NAMES\n0 empty\n";
  unsigned state = 0;
  for (std::string_view item : list_items(list_text))
    names += std::to_string(++state) + " " + std::string(item) + "\n";
  return names;
}

// The @TABLE lines after its header: for every multiset of neighbour states
// (written in increasing order), the centres that change.
bool write_golly_transitions(Output& out, const RuleList& rules, CollisionAction action) {
  const unsigned rule_count = static_cast<unsigned>(rules.size());
  NeighbourDigits digits{};
  for (;;) {
    char* at = output_room(out, MAX_STATES * GOLLY_LINE_BYTES);
    if (!at) return false;
    const Resolution r = resolve_neighbourhood(count_neighbours(digits, rules), action, rule_count);
    for (uint32_t centres = r.changes; centres; centres &= centres - 1) {
      const unsigned centre = static_cast<unsigned>(std::countr_zero(centres));
      at = put_state(at, centre, ',');
      for (uint8_t d : digits.d) at = put_state(at, d, ',');
      at = put_state(at, changed_state(r, centre), '\n');
    }
    output_commit(out, at);
    if (!next_multiset(digits.d, NEIGHBOURS, rule_count)) return true;
  }
}

bool write_rule_tree(Output& out, const RuleTree& tree) {
  const std::string header = "num_states=" + std::to_string(tree.state_count) +
                             "\nnum_neighbors=8\nnum_nodes=" + std::to_string(node_count(tree)) + "\n";
  if (!output_text(out, header)) return false;
  const size_t width = tree.state_count + 1;
  for (size_t at = 0; at < tree.nodes.size(); at += width) {
    // Node numbers have at most six digits.
    char* line = output_room(out, width * 8);
    if (!line) return false;
    for (size_t k = 0; k < width; ++k) {
      const std::string number = std::to_string(tree.nodes[at + k]);
      line = std::copy(number.begin(), number.end(), line);
      *line++ = k + 1 < width ? ' ' : '\n';
    }
    output_commit(out, line);
  }
  return true;
}

}  // namespace

bool write_golly_rule(Output& out, const RuleList& rules, CollisionAction action,
                      std::string_view list_text, std::string_view name) {
  // The comment shows the action as read, never its raw text, and the list
  // only once it is known to hold no line break.
  const unsigned states = static_cast<unsigned>(rules.size()) + 1;
  const std::string rule = "@RULE " + std::string(name) + "\n# cellquilt-golly " +
                           std::to_string(action) + " " + std::string(list_text) + " " +
                           std::string(name) + "\n" + std::string(RULE_NOTE) + "\n@TREE\n";
  const std::string table = "\n@TABLE\nn_states:" + std::to_string(states) +
                            "\nneighborhood:Moore\nsymmetries:permute\n";
  if (!output_text(out, rule) || !write_rule_tree(out, build_rule_tree(rules, action)) ||
      !output_text(out, table) || !write_golly_transitions(out, rules, action))
    return false;

  std::string colours = "\n@COLORS\n";
  for (unsigned s = 0; s < states; ++s) {
    colours += std::to_string(s);
    for (unsigned char c : STATE_COLOURS[s]) colours += " " + std::to_string(c);
    colours += "\n";
  }
  return output_text(out, colours) && output_text(out, state_names(list_text));
}

Ending run_golly_export(int argc, const char* const* argv, Output& out) {
  if (argc != 4) return {Outcome::USAGE};
  const CheckedArguments checked = check_rules_and_action(argv[1], argv[2]);
  if (checked.outcome != Outcome::TABLE_WRITTEN) return {checked.outcome, checked.detail};
  const std::string_view name = argv[3];
  if (!valid_rule_name(name)) return {Outcome::BAD_RULE_NAME};
  if (!write_golly_rule(out, checked.rules, checked.action, argv[2], name) || !output_flush(out))
    return {Outcome::WRITE_ERROR};
  return {Outcome::TABLE_WRITTEN};
}
