#include "rules.h"

namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The digits from `from` onward, each setting its bit; stops at the first
// character that is not an ASCII digit. `end` is where the run stopped.
uint32_t digit_run(std::string_view item, size_t from, size_t* end = nullptr) {
  uint32_t mask = 0;
  size_t at = from;
  while (at < item.size() && item[at] >= '0' && item[at] <= '9') {
    mask |= 1u << (item[at] - '0');
    ++at;
  }
  if (end) *end = at;
  return mask;
}

// The first lowercase letter anywhere wins over the first uppercase one.
size_t find_letter(std::string_view item, char lower, char upper) {
  size_t at = item.find(lower);
  return at != std::string_view::npos ? at : item.find(upper);
}

}  // namespace

std::optional<Rule> parse_rule(std::string_view item) {
  // A line break inside an item would split the table's first line and
  // leave a corrupt table, so such an item is malformed whatever else it holds.
  if (item.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  if (equals_ignoring_ascii_case(item, "life")) return Rule{8, 12};
  if (equals_ignoring_ascii_case(item, "seeds")) return Rule{4, 0};

  Rule rule;
  size_t s = find_letter(item, 's', 'S');
  size_t b = find_letter(item, 'b', 'B');
  if (s != std::string_view::npos || b != std::string_view::npos) {
    if (s != std::string_view::npos) rule.survival_mask = digit_run(item, s + 1);
    if (b != std::string_view::npos) rule.birth_mask = digit_run(item, b + 1);
  } else if (item.find('/') != std::string_view::npos) {
    size_t end = 0;
    rule.survival_mask = digit_run(item, 0, &end);
    if (end < item.size() && item[end] == '/') rule.birth_mask = digit_run(item, end + 1);
  } else {
    return std::nullopt;
  }
  // Birth with no neighbours at all would fill the empty plane.
  if (rule.birth_mask & 1u) return std::nullopt;
  return rule;
}

std::optional<RuleList> parse_rule_list(std::string_view text) {
  RuleList rules;
  for (;;) {
    size_t comma = text.find(',');
    std::optional<Rule> rule = parse_rule(text.substr(0, comma));
    if (!rule) return std::nullopt;
    rules.push_back(*rule);
    if (comma == std::string_view::npos) return rules;
    text.remove_prefix(comma + 1);
  }
}
