// Fuzzes what cellquilt reads: its two arguments. The input is the
// COLLISION-ACTION text, a NUL byte, then the RULES-LIST text (NUL bytes in
// it are dropped, as no argument can hold one). For every input:
// - the rules list is read as a deliberately plain second reading of the
//   notation reads it, masks and refusals alike;
// - every accepted rule has masks within bits 0 to 9 and no birth on zero;
// - the items, rejoined at commas, give back the list, one rule per item;
// - the action is read as strtoll reads it, kept only from 0 to 3;
// - the run ends in one of the statuses 0 to 5 with its message, and on
//   any refusal standard output holds the first header line alone;
// - a refused list's message names, on its second line, the first item
//   the plain reading refuses.
// Accepted lists may warn on standard error, which the test script closes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// On standard output: the fuzzer runs with standard error closed.
[[noreturn]] void fail(const char* what, const std::string& action, const std::string& list) {
  std::fprintf(stdout, "invariant broken: %s\naction [%s]\nlist [%s]\n", what, action.c_str(),
               list.c_str());
  std::fflush(stdout);
  std::abort();
}

// The plain reading: one pass of obvious loops, no shared helpers.
struct PlainRule {
  bool ok = false;
  uint32_t birth = 0;
  uint32_t survival = 0;
};

uint32_t plain_digits(const std::string& item, size_t from, size_t* stop) {
  uint32_t mask = 0;
  size_t k = from;
  while (k < item.size() && std::isdigit(static_cast<unsigned char>(item[k]))) {
    mask |= 1u << (item[k] - '0');
    k++;
  }
  if (stop) *stop = k;
  return mask;
}

PlainRule plain_rule(const std::string& item) {
  PlainRule rule;
  for (char c : item)
    if (c == '\n' || c == '\r') return rule;
  std::string lower;
  for (char c : item) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  if (lower == "life") return PlainRule{true, 8, 12};
  if (lower == "seeds") return PlainRule{true, 4, 0};

  long s = -1, S = -1, b = -1, B = -1;
  for (size_t k = 0; k < item.size(); k++) {
    if (item[k] == 's' && s < 0) s = static_cast<long>(k);
    if (item[k] == 'S' && S < 0) S = static_cast<long>(k);
    if (item[k] == 'b' && b < 0) b = static_cast<long>(k);
    if (item[k] == 'B' && B < 0) B = static_cast<long>(k);
  }
  if (s < 0) s = S;
  if (b < 0) b = B;
  if (s >= 0 || b >= 0) {
    if (s >= 0) rule.survival = plain_digits(item, static_cast<size_t>(s) + 1, nullptr);
    if (b >= 0) rule.birth = plain_digits(item, static_cast<size_t>(b) + 1, nullptr);
  } else if (item.find('/') != std::string::npos) {
    size_t stop = 0;
    rule.survival = plain_digits(item, 0, &stop);
    if (stop < item.size() && item[stop] == '/') rule.birth = plain_digits(item, stop + 1, nullptr);
  } else {
    return rule;
  }
  rule.ok = (rule.birth & 1u) == 0;
  return rule;
}

std::vector<std::string> split_at_commas(const std::string& list) {
  std::vector<std::string> items(1);
  for (char c : list) {
    if (c == ',') items.emplace_back();
    else items.back() += c;
  }
  return items;
}

int plain_action(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < 0 || value > 3) return -1;
  return static_cast<int>(value);
}

int output_fd() {
  static const int fd = memfd_create("cellquilt-fuzz", 0);
  return fd;
}

std::string run_and_capture(const std::string& action, const std::string& list, Ending* ending) {
  const int fd = output_fd();
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
  // One buffer for every run: a fresh megabyte each time would cost more
  // than the run itself.
  static Output out = open_output(fd);
  out.used = 0;
  const char* argv[] = {"cellquilt", action.c_str(), list.c_str()};
  *ending = run(3, argv, out);
  std::string written(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size())) std::abort();
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string action = input.substr(0, nul);
  std::string list;
  if (nul != std::string::npos)
    for (char c : input.substr(nul + 1))
      if (c != '\0') list += c;

  const std::vector<std::string> items = split_at_commas(list);
  std::string rejoined;
  for (size_t k = 0; k < items.size(); k++) rejoined += (k ? "," : "") + items[k];
  if (rejoined != list) fail("items do not rejoin to the list", action, list);

  bool plain_ok = true;
  size_t first_refused = 0;  // counted from 1; 0 while none is
  for (size_t k = 0; k < items.size(); k++) {
    const std::string& item = items[k];
    const PlainRule plain = plain_rule(item);
    const std::optional<Rule> rule = parse_rule(item);
    if (rule.has_value() != plain.ok) fail("item accepted by one reading only", action, item);
    if (!rule) {
      plain_ok = false;
      if (first_refused == 0) first_refused = k + 1;
      continue;
    }
    if (rule->birth_mask != plain.birth || rule->survival_mask != plain.survival)
      fail("the readings disagree on the masks", action, item);
    if ((rule->birth_mask & 1u) || rule->birth_mask > 0x3FF || rule->survival_mask > 0x3FF)
      fail("mask outside bits 0 to 9, or birth on zero", action, item);
  }
  const std::optional<RuleList> rules = parse_rule_list(list);
  if (rules.has_value() != plain_ok) fail("list accepted by one reading only", action, list);
  if (rules && rules->size() != items.size()) fail("not one rule per item", action, list);

  const int plain_mode = plain_action(action);
  const std::optional<CollisionAction> mode = parse_collision_action(action.c_str());
  if ((mode ? static_cast<int>(*mode) : -1) != plain_mode) fail("the action readings disagree", action, list);

  Outcome expected = Outcome::TABLE_WRITTEN;
  if (!plain_ok) expected = Outcome::BAD_RULES_LIST;
  else if (items.size() > MAX_RULES) expected = Outcome::TOO_MANY_RULES;
  else if (plain_mode < 0) expected = Outcome::BAD_MODE;
  const CheckedArguments checked = check_rules_and_action(action.c_str(), list);
  if (checked.outcome != expected) fail("the checks give another outcome", action, list);
  const std::string second_line = "item " + std::to_string(first_refused) + " \"";
  if (expected == Outcome::BAD_RULES_LIST
          ? checked.detail.rfind("Wrong rules-list format\n" + second_line, 0) != 0 ||
                checked.detail.back() != '\n' ||
                std::count(checked.detail.begin(), checked.detail.end(), '\n') != 2
          : !checked.detail.empty())
    fail("the refusal's detail is not its two lines", action, list);

  // A whole table is only worth writing while it is small.
  if (expected == Outcome::TABLE_WRITTEN && items.size() > 2) return 0;
  Ending ending;
  const std::string written = run_and_capture(action, list, &ending);
  const Outcome outcome = ending.outcome;
  if (outcome != expected) fail("the run gives another outcome", action, list);
  if (ending.detail != checked.detail) fail("the run gives another detail", action, list);
  const int status = static_cast<int>(outcome);
  if (status < 0 || status > 5) fail("status outside 0 to 5", action, list);
  const std::string_view message = outcome_message(outcome);
  const bool message_expected = status >= 2;
  if (message.empty() == message_expected || (message_expected && message.back() != '\n'))
    fail("status without its message", action, list);
  const std::string first_line = "# " + list + "\n";
  if (outcome != Outcome::TABLE_WRITTEN && written != first_line)
    fail("a refusal wrote more than the first header line", action, list);
  if (outcome == Outcome::TABLE_WRITTEN &&
      written.compare(0, first_line.size() + 14, first_line + "Moore\nstates " +
                                                     std::to_string(items.size() + 1)) != 0)
    fail("a table without its header", action, list);
  return 0;
}
