#include "option_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

bool read_number(const char* text, uint64_t low, uint64_t high, uint64_t& value) {
  if (*text == '\0') return false;
  value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
    const auto digit = static_cast<uint64_t>(*text - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return value >= low && value <= high;
}

bool read_size(const char* text, uint32_t& width, uint32_t& height) {
  const std::string s = text;
  const size_t x = s.find('x');
  if (x == std::string::npos) return false;
  uint64_t w, h;
  if (!read_number(s.substr(0, x).c_str(), 1, MAX_SIDE, w) || !read_number(s.substr(x + 1).c_str(), 1, MAX_SIDE, h))
    return false;
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  return true;
}

// A decimal fraction from 0 to 1: digits with at most one point among
// them, as every other number is digits alone; no sign, exponent, hex or
// white space, which strtod would take at one end and not the other.
bool read_density(const char* text, double& density) {
  size_t digits = 0, points = 0, length = 0;
  for (; text[length]; ++length) {
    if (text[length] >= '0' && text[length] <= '9') ++digits;
    else if (text[length] == '.') ++points;
    else return false;
  }
  if (digits == 0 || points > 1) return false;
  // Only the C locale's point is ever read, so strtod reads the whole text;
  // a value too small for a double is near enough 0.
  density = std::strtod(text, nullptr);
  return density >= 0 && density <= 1;
}
