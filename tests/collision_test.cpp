#include "collision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int STAYS = -1;

// What each centre state becomes in one neighbourhood, from the empty centre up.
std::vector<int> outcome(const char* list, NeighbourDigits digits, CollisionAction action) {
  const RuleList rules = *parse_rule_list(list);
  const Resolution r = resolve_neighbourhood(count_neighbours(digits, rules), action,
                                             static_cast<unsigned>(rules.size()));
  std::vector<int> states;
  for (unsigned centre = 0; centre <= rules.size(); ++centre) {
    if (!((r.changes >> centre) & 1u)) {
      states.push_back(STAYS);
    } else {
      states.push_back(static_cast<int>(changed_state(r, centre)));
    }
  }
  return states;
}

struct CollisionCase {
  const char* list;
  NeighbourDigits digits;
  CollisionAction action;
  std::vector<int> expected;  // per centre state 0, 1, ...
};

const CollisionCase CASES[] = {
    // Two rules giving birth at once destroy each other under the mutual
    // actions; the leftmost wins under the others.
    {"life,life", {{1, 1, 1, 2, 2, 2, 0, 0}}, MUTUAL_OLD, {STAYS, STAYS, STAYS}},
    {"life,life", {{1, 1, 1, 2, 2, 2, 0, 0}}, MUTUAL_NEW, {STAYS, STAYS, STAYS}},
    {"life,life", {{1, 1, 1, 2, 2, 2, 0, 0}}, LEFT_OLD, {1, STAYS, STAYS}},
    {"life,life", {{1, 1, 1, 2, 2, 2, 0, 0}}, LEFT_NEW, {1, STAYS, 1}},
    // A surviving life cell where seeds gives birth: the old cell stays, or
    // the newborn replaces it.
    {"life,seeds", {{1, 1, 2, 2, 0, 0, 0, 0}}, MUTUAL_OLD, {2, STAYS, 0}},
    {"life,seeds", {{1, 1, 2, 2, 0, 0, 0, 0}}, MUTUAL_NEW, {2, 2, 0}},
    {"life,seeds", {{1, 1, 2, 2, 0, 0, 0, 0}}, LEFT_OLD, {2, STAYS, 0}},
    {"life,seeds", {{1, 1, 2, 2, 0, 0, 0, 0}}, LEFT_NEW, {2, 2, 0}},
    // A cell whose own rule is the one giving birth follows its survival
    // alone; the other rule's dying cell is taken over.
    {"seeds,seeds", {{1, 1, 0, 0, 0, 0, 0, 0}}, MUTUAL_OLD, {1, 0, 1}},
    {"seeds,seeds", {{1, 1, 0, 0, 0, 0, 0, 0}}, LEFT_NEW, {1, 0, 1}},
    {"B2/S2,seeds", {{1, 1, 0, 0, 0, 0, 0, 0}}, LEFT_NEW, {1, STAYS, 1}},
    // No birth: only the cells that die change.
    {"life,seeds", {{0, 0, 0, 0, 0, 0, 0, 0}}, LEFT_NEW, {STAYS, 0, 0}},
    {"B/S012345678", {{0, 0, 0, 0, 0, 0, 0, 0}}, MUTUAL_OLD, {STAYS, STAYS}},
    // The leftmost rule giving birth is the lowest state, wherever its
    // neighbours stand.
    {"seeds,B1,B1", {{0, 3, 0, 0, 0, 0, 2, 0}}, LEFT_OLD, {2, 2, 0, 2}},
    {"seeds,B1,B1", {{0, 3, 0, 0, 0, 0, 2, 0}}, MUTUAL_OLD, {STAYS, 0, 0, 0}},
};

TEST(ResolveNeighbourhood, DecidesEveryCentreByTheCollisionAction) {
  for (const CollisionCase& c : CASES) {
    SCOPED_TRACE(std::string(c.list) + " action " + std::to_string(c.action));
    EXPECT_EQ(outcome(c.list, c.digits, c.action), c.expected);
  }
}

struct ActionCase {
  const char* text;
  int value;  // -1: refused
};

const ActionCase ACTION_CASES[] = {
    {"0", 0},   {"3", 3},     {"x", 0},          {"", 0},        {"2abc", 2},
    {" 3", 3},  {"\t\n1", 1}, {"+1", 1},         {"-0", 0},      {"0003", 3},
    {"4", -1},  {"-1", -1},   {"- 1", 0},        {"+-1", 0},     {"1 2", 1},
    {"99", -1}, {"-3", -1},   {"2147483648", -1}, {"-2147483649", -1},
    {"99999999999999999999999999", -1},
};

TEST(ParseCollisionAction, ReadsLikeAtoiAndRefusesAnythingOutsideTheFourActions) {
  for (const ActionCase& c : ACTION_CASES) {
    SCOPED_TRACE(std::string("action \"") + c.text + "\"");
    const std::optional<CollisionAction> action = parse_collision_action(c.text);
    EXPECT_EQ(action ? static_cast<int>(*action) : -1, c.value);
  }
}

}  // namespace
