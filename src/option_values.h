// The values of command-line options that cellquilt-run and
// cellquilt-match share, read strictly: a value is accepted whole or not
// at all.
#pragma once

#include <cstdint>

// Golly takes no torus side beyond this, and every file written must load.
constexpr uint64_t MAX_SIDE = 2000000000;

// Decimal digits only, from `low` to `high`.
bool read_number(const char* text, uint64_t low, uint64_t high, uint64_t& value);

// WxH, each side from 1 to MAX_SIDE.
bool read_size(const char* text, uint32_t& width, uint32_t& height);

// A decimal fraction from 0 to 1: digits with at most one point among
// them; no sign, exponent, hex or white space.
bool read_density(const char* text, double& density);
