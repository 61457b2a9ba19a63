/*
 * Runs table-driven checks on parse_rule and parse_rule_list. Each table row pairs an input with
 * its expected outcome, and one loop per table feeds the rows through the parser, so a new case
 * needs only a new row. A last test compares masks by position, which the list table can't do
 * because it holds only counts.
 */
#include "rules.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"

namespace {

struct RuleCase {
  std::string item;
  bool accepted;
  // Both masks default to 0 so that refused rows can leave them out; the loop never compares them
  // for those rows.
  uint32_t birth = 0;
  uint32_t survival = 0;
};

// Digits count singly, so "B12S5" means births on 1 and 2. Without letters, survival comes before
// the slash: "23/36" survives on 2 and 3 and is born on 3 and 6. A repeated section replaces the
// earlier one, so "s23B3b6" keeps only birth 6. Birth on 0 is refused, yet survival on 0 is
// accepted: 511 has bits 0 to 8 set.
const RuleCase RULE_CASES[] = {
    {"life", true, bits({3}), bits({2, 3})},
    {"LIFE", true, bits({3}), bits({2, 3})},
    {"Life", true, bits({3}), bits({2, 3})},
    {"seeds", true, bits({2}), 0},
    {"SEEDS", true, bits({2}), 0},
    {" life", false},
    {"life2", false},
    {"3", false},
    {"", false},
    {"B3/S23", true, bits({3}), bits({2, 3})},
    {"S23/B3", true, bits({3}), bits({2, 3})},
    {"b3s23", true, bits({3}), bits({2, 3})},
    {"B3S23", true, bits({3}), bits({2, 3})},
    {"B12S5", true, bits({1, 2}), bits({5})},
    {"S012345678/B3", true, bits({3}), 511},
    {"s23B3b6", true, bits({6}), bits({2, 3})},
    {"S2B", true, 0, bits({2})},
    {"sb", true, 0, 0},
    {"B2/S", true, bits({2}), 0},
    {"B9/S9", true, bits({9}), bits({9})},
    {"B33/S3223", true, bits({3}), bits({2, 3})},
    {"23/36", true, bits({3, 6}), bits({2, 3})},
    {"/3", true, bits({3}), 0},
    {"x/3", true, 0, 0},
    {"23/", true, 0, bits({2, 3})},
    {"012/3", true, bits({3}), bits({0, 1, 2})},
    {"23/3/4", true, bits({3}), bits({2, 3})},
    {"23/3s", true, 0, 0},
    {"bad", true, 0, 0},
    {"lifeb3", true, bits({3}), 0},
    {"seeds2", true, 0, 0},
    {"Seeds2", true, 0, bits({2})},
    {"life/", true, 0, 0},
    {"B0/S8", false},
    {"23/03", false},
    {"B01", false},
    {"B10", false},
    {"x", false},
    // A line break anywhere in an item would split the table's first line.
    {"B3/S23\n", false},
    {"B3/S23\nB36", false},
    {"\rlife", false},
    {"23/3\r", false},
};

TEST(ParseRule, ReadsEveryNotationOrRefusesTheItem) {
  for (const RuleCase& c : RULE_CASES) {
    SCOPED_TRACE("item \"" + c.item + "\"");
    const std::optional<Rule> rule = parse_rule(c.item);
    // A mismatch ends the whole test here, so later rows don't run.
    ASSERT_EQ(rule.has_value(), c.accepted);
    // A correctly refused item has no rule to dereference.
    if (!rule) continue;
    EXPECT_EQ(rule->birth_mask, c.birth);
    EXPECT_EQ(rule->survival_mask, c.survival);
  }
}

struct ListCase {
  std::string text;
  size_t rules;  // 0: the list is refused
};

// Duplicates count separately, and one bad or empty item refuses the whole list.
const ListCase LIST_CASES[] = {
    {"life,seeds", 2},
    {"life,life,seeds,23/36,B12S5", 5},
    {"life", 1},
    {"", 0},
    {",", 0},
    {"life,,seeds", 0},
    {",life", 0},
    {"life,", 0},
    {"B0,life", 0},
    {"life,B0", 0},
    {"life,seeds\n,B3", 0},
    // The parser itself has no limit on the count.
    {"life,life,life,life,life,life,life,life,life,life,life,life,life,life,life,life", 16},
};

TEST(ParseRuleList, SplitsAtEveryCommaAndRefusesAnyMalformedItem) {
  for (const ListCase& c : LIST_CASES) {
    SCOPED_TRACE("list \"" + c.text + "\"");
    const std::optional<RuleList> rules = parse_rule_list(c.text);
    // Since 0 stands for refusal, a parser returning an empty list instead of no value fails here.
    ASSERT_EQ(rules.has_value(), c.rules != 0);
    if (rules) {
      EXPECT_EQ(rules->size(), c.rules);
    }
  }
}

TEST(ParseRuleList, KeepsTheOrderOfTheItems) {
  const std::optional<RuleList> rules = parse_rule_list("seeds,B12S5,life");
  ASSERT_TRUE(rules);
  // The size must hold before the indexing below.
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0].birth_mask, bits({2}));
  EXPECT_EQ((*rules)[1].birth_mask, bits({1, 2}));
  EXPECT_EQ((*rules)[1].survival_mask, bits({5}));
  EXPECT_EQ((*rules)[2].survival_mask, bits({2, 3}));
}

}  // namespace
