// The rule tree walked as Golly walks it, for every centre and every
// arrangement of neighbours, against the resolution it stands for; this
// checks the tree wherever bgolly is missing, under the sanitizers too.
#include "golly_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The new state Golly reads from the tree: from the root, one child per
// neighbour, then the centre's at depth 1.
unsigned walk_tree(const RuleTree& tree, const NeighbourDigits& digits, unsigned centre) {
  const size_t width = tree.state_count + 1;
  size_t node = node_count(tree) - 1;
  for (unsigned k = 0; k < NEIGHBOURS; ++k) {
    EXPECT_EQ(tree.nodes[node * width], NEIGHBOURS + 1 - k) << "depth of the node for neighbour " << k;
    const uint32_t child = tree.nodes[node * width + 1 + digits.d[k]];
    EXPECT_LT(child, node) << "a child after its parent";
    if (child >= node) return tree.state_count;
    node = child;
  }
  EXPECT_EQ(tree.nodes[node * width], 1u);
  return tree.nodes[node * width + 1 + centre];
}

TEST(RuleTree, EveryLeafIsTheResolutionOfItsNeighbourhood) {
  for (const char* list : {"life", "B1/S8", "B/S012345678", "life,seeds", "B1,B2S12", "life,life",
                           "life,seeds,23/36", "seeds,B1,B1S8", "B3678/S34678,B36/S23,B2/S"}) {
    const RuleList rules = *parse_rule_list(list);
    const unsigned rule_count = static_cast<unsigned>(rules.size());
    const unsigned state_count = rule_count + 1;
    const uint32_t end = static_cast<uint32_t>(integer_power(state_count, NEIGHBOURS));
    for (CollisionAction action : {MUTUAL_OLD, MUTUAL_NEW, LEFT_OLD, LEFT_NEW}) {
      SCOPED_TRACE(std::string(list) + " action " + std::to_string(action));
      const RuleTree tree = build_rule_tree(rules, action);
      ASSERT_EQ(tree.state_count, state_count);
      ASSERT_EQ(tree.nodes.size() % (state_count + 1), 0u);
      size_t wrong = 0;
      for (uint32_t index = 0; index < end; ++index) {
        const NeighbourDigits digits = decode_neighbourhood(index, state_count);
        const Resolution r = resolve_neighbourhood(count_neighbours(digits, rules), action, rule_count);
        for (unsigned centre = 0; centre < state_count; ++centre) {
          const unsigned expected = (r.changes >> centre) & 1u ? changed_state(r, centre) : centre;
          const unsigned leaf = walk_tree(tree, digits, centre);
          if (leaf != expected && wrong++ < 5)
            ADD_FAILURE() << "centre " << centre << " neighbourhood " << index << ": tree gives " << leaf
                          << ", the rule " << expected;
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

}  // namespace
