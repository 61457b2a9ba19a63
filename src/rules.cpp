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

// What an item reads as, or why it is no rule.
enum class Refusal { NONE, NOT_A_RULE, LINE_BREAK, BIRTH_ON_ZERO };

struct Reading {
  Rule rule;
  Refusal refusal;
};

Reading read_item(std::string_view item) {
  // A line break inside an item would split the table's first line and
  // leave a corrupt table, so such an item is malformed whatever else it holds.
  if (item.find_first_of("\n\r") != std::string_view::npos) return {{}, Refusal::LINE_BREAK};
  if (equals_ignoring_ascii_case(item, "life")) return {{8, 12}, Refusal::NONE};
  if (equals_ignoring_ascii_case(item, "seeds")) return {{4, 0}, Refusal::NONE};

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
    return {{}, Refusal::NOT_A_RULE};
  }
  // Birth with no neighbours at all would fill the empty plane.
  if (rule.birth_mask & 1u) return {{}, Refusal::BIRTH_ON_ZERO};
  return {rule, Refusal::NONE};
}

void append_digits(std::string& text, uint32_t mask) {
  for (unsigned n = 0; n <= 9; ++n)
    if ((mask >> n) & 1u) text += static_cast<char>('0' + n);
}

void add_doubt(std::string& doubts, std::string_view doubt) {
  if (!doubts.empty()) doubts += "; ";
  doubts += doubt;
}

}  // namespace

std::optional<Rule> parse_rule(std::string_view item) {
  const Reading reading = read_item(item);
  if (reading.refusal != Refusal::NONE) return std::nullopt;
  return reading.rule;
}

std::vector<std::string_view> list_items(std::string_view text) {
  std::vector<std::string_view> items;
  for (;;) {
    const size_t comma = text.find(',');
    items.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

std::optional<RuleList> parse_rule_list(std::string_view text) {
  RuleList rules;
  for (std::string_view item : list_items(text)) {
    std::optional<Rule> rule = parse_rule(item);
    if (!rule) return std::nullopt;
    rules.push_back(*rule);
  }
  return rules;
}

std::string bs_notation(const Rule& rule) {
  std::string text = "B";
  append_digits(text, rule.birth_mask);
  text += "/S";
  append_digits(text, rule.survival_mask);
  return text;
}

std::string_view refusal_reason(std::string_view item) {
  switch (read_item(item).refusal) {
    case Refusal::LINE_BREAK: return "a line break would split the table's first line";
    case Refusal::BIRTH_ON_ZERO: return "birth on 0 neighbours would fill the empty plane";
    case Refusal::NOT_A_RULE:
    case Refusal::NONE: break;
  }
  return "a rule is life, seeds, B3/S23 (or S23/B3, b3s23) or 23/3 (survival/birth)";
}

namespace {

// Isotropic notation writes letters for the shapes of a count (B2-a/S12,
// B3/S2-i34q) right after its digits; the letters and what follows them in
// the same part are not read.
bool isotropic_after(std::string_view item, size_t digits_from) {
  size_t end = 0;
  digit_run(item, digits_from, &end);
  if (end == digits_from || end >= item.size()) return false;
  return item[end] == '-' || std::string_view("cekainyqjrtwz").find(item[end]) != std::string_view::npos;
}

bool isotropic_notation(std::string_view item) {
  if (equals_ignoring_ascii_case(item, "life") || equals_ignoring_ascii_case(item, "seeds")) return false;
  const size_t s = find_letter(item, 's', 'S');
  const size_t b = find_letter(item, 'b', 'B');
  if (s != std::string_view::npos || b != std::string_view::npos)
    return (s != std::string_view::npos && isotropic_after(item, s + 1)) ||
           (b != std::string_view::npos && isotropic_after(item, b + 1));
  const size_t slash = item.find('/');
  return isotropic_after(item, 0) || (slash != std::string_view::npos && isotropic_after(item, slash + 1));
}

}  // namespace

std::string item_doubts(std::string_view item, const Rule& rule) {
  // Bit 9 stands for a count no cell has.
  constexpr uint32_t COUNTS = (1u << 9) - 1;
  std::string doubts;
  if ((rule.birth_mask & COUNTS) == 0)
    add_doubt(doubts, (rule.survival_mask & COUNTS) == 0 ? "no birth, no survival" : "no birth");
  if (item.find_first_of(" \t\v\f") != std::string_view::npos) add_doubt(doubts, "holds white space");
  if (item.find('9') != std::string_view::npos)
    add_doubt(doubts, "holds a 9, but a cell has at most 8 neighbours");
  if (isotropic_notation(item)) add_doubt(doubts, "isotropic notation is not read");
  return doubts;
}
