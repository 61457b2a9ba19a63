#include "golly_tree.h"

#include <map>
#include <unordered_map>

bool next_multiset(uint8_t* digits, unsigned length, unsigned top) {
  unsigned k = length;
  while (k > 0 && digits[k - 1] == top) --k;
  if (k == 0) return false;
  const uint8_t raised = static_cast<uint8_t>(digits[k - 1] + 1);
  for (unsigned j = k - 1; j < length; ++j) digits[j] = raised;
  return true;
}

namespace {

// A multiset of at most eight neighbours as its counts, four bits a state.
uint64_t multiset_key(const uint8_t* digits, unsigned length) {
  uint64_t key = 0;
  for (unsigned k = 0; k < length; ++k) key += uint64_t{1} << (4 * digits[k]);
  return key;
}

// Multiset key to the node number of that multiset's node, for one level.
using Level = std::unordered_map<uint64_t, uint32_t>;

// Adds a node, or finds the identical one this level has already.
uint32_t add_node(RuleTree& tree, std::map<std::vector<uint32_t>, uint32_t>& merged,
                  const std::vector<uint32_t>& node) {
  auto [at, added] = merged.emplace(node, static_cast<uint32_t>(node_count(tree)));
  if (added) tree.nodes.insert(tree.nodes.end(), node.begin(), node.end());
  return at->second;
}

}  // namespace

RuleTree build_rule_tree(const RuleList& rules, CollisionAction action) {
  const unsigned rule_count = static_cast<unsigned>(rules.size());
  const unsigned state_count = rule_count + 1;
  RuleTree tree{state_count, {}};
  std::vector<uint32_t> node(state_count + 1);
  Level below;

  // Depth 1: all eight neighbours known, the centre chooses the new state.
  {
    std::map<std::vector<uint32_t>, uint32_t> merged;
    NeighbourDigits digits{};
    do {
      const Resolution r =
          resolve_neighbourhood(count_neighbours(digits, rules), action, rule_count);
      node[0] = 1;
      for (unsigned centre = 0; centre < state_count; ++centre)
        node[1 + centre] = (r.changes >> centre) & 1u ? changed_state(r, centre) : centre;
      below[multiset_key(digits.d, NEIGHBOURS)] = add_node(tree, merged, node);
    } while (next_multiset(digits.d, NEIGHBOURS, rule_count));
  }

  // Depth 2 to 9: `length` neighbours known, the next one chooses a child.
  for (unsigned length = NEIGHBOURS; length-- > 0;) {
    std::map<std::vector<uint32_t>, uint32_t> merged;
    Level level;
    uint8_t digits[NEIGHBOURS] = {};
    do {
      const uint64_t key = multiset_key(digits, length);
      node[0] = NEIGHBOURS + 1 - length;
      for (unsigned s = 0; s < state_count; ++s)
        node[1 + s] = below.at(key + (uint64_t{1} << (4 * s)));
      level[key] = add_node(tree, merged, node);
    } while (length > 0 && next_multiset(digits, length, rule_count));
    below = std::move(level);
  }
  return tree;
}
