// Rules and rules lists: the two-state, outer-totalistic rules that a quilt
// combines, and the notations they are written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The largest number of rules one table combines; rule k owns cell state k,
// so a table has at most MAX_RULES + 1 states.
constexpr unsigned MAX_RULES = 11;

// Bit n of a mask stands for exactly n neighbours in the rule's own state.
// Only bits 0 to 9 are ever set (one per decimal digit), and bit 0 of
// birth_mask never is in an accepted rule.
struct Rule {
  uint32_t birth_mask = 0;
  uint32_t survival_mask = 0;
};

// Rules in the order of the list; the rule at position k - 1 is rule k.
using RuleList = std::vector<Rule>;

// One item: "life", "seeds" (any letter case), letter notation (B3/S23,
// S23B3, b3s23 ...) or slash notation (survival first, 23/3). Gives nothing
// for a malformed item.
std::optional<Rule> parse_rule(std::string_view item);

// The items of a list, split at every comma, in order, as given.
std::vector<std::string_view> list_items(std::string_view text);

// The whole comma-separated list, read from left to right; the first
// malformed item fails the whole list. The list may be longer than
// MAX_RULES: the count is the caller's to check.
std::optional<RuleList> parse_rule_list(std::string_view text);

// The rule in B/S notation, digits in increasing order ("B3/S23", "B/S"); a
// 9 read from the item shows as one.
std::string bs_notation(const Rule& rule);

// Why parse_rule refuses `item`, as the end of a sentence about it.
std::string_view refusal_reason(std::string_view item);

// What makes an accepted item look mistyped, as phrases joined by "; ": a
// rule that never gives birth, white space, a digit 9, isotropic notation
// (a letter of its shapes or a '-' right after digits). Empty when nothing does.
std::string item_doubts(std::string_view item, const Rule& rule);
