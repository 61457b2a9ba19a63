// The combined rule as a Golly rule tree: the form Golly runs directly, for
// any number of rules.
//
// Golly looks a cell up by walking a tree whose levels are the eight
// neighbours and, last, the centre. The rule counts neighbours per state and
// never asks where they stand, so every node below the root stands for a
// multiset of the neighbours read so far: nodes are built bottom-up, one per
// multiset, from the full neighbourhoods (whose children are the new state
// of each centre) to the empty multiset at the root, and identical nodes of
// a level are merged. At eleven rules that is at most 125,970 nodes before
// merging, however many neighbourhoods there are.
#pragma once

#include <cstdint>
#include <vector>

#include "collision.h"

struct RuleTree {
  unsigned state_count;
  // Each node: its depth, then one child per state (a node number, or a new
  // state at depth 1). Children come before their parents; the root is last.
  std::vector<uint32_t> nodes;
};

inline size_t node_count(const RuleTree& tree) { return tree.nodes.size() / (tree.state_count + 1); }

RuleTree build_rule_tree(const RuleList& rules, CollisionAction action);

// The digits of the next multiset of their length over states 0 to top, as
// non-decreasing digits in lexicographic order; false after the last.
bool next_multiset(uint8_t* digits, unsigned length, unsigned top);
