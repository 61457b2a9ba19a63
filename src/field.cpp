/*
 * Stores a grid of cells as bit planes, one per nonzero state, 64 cells to a word; a cell with no
 * bit in any plane is empty. allocate_field must succeed before planes are read or written. Counts
 * and boxes work on whole words, so bits beyond the width in a row's last word must stay zero.
 */
#include "field.h"

#include <bit>
#include <new>

uint64_t field_bytes(unsigned rule_count, uint64_t width, uint64_t height) {
  // Rows round up to whole words, so a width of 65 takes two; the guard words are not included.
  return rule_count * ((width + 63) / 64) * height * sizeof(uint64_t);
}

bool allocate_field(Field& field, unsigned rule_count, uint32_t width, uint32_t height, bool torus) {
  const uint32_t words = (width + 63) / 64;
  const uint64_t total = uint64_t{rule_count} * words * height;
  // The trailing parentheses zero the array, so all cells start empty; on failure the field keeps
  // its old contents.
  uint64_t* bits = new (std::nothrow) uint64_t[total + 2 * FIELD_GUARD_WORDS]();
  if (!bits) return false;
  field.rule_count = rule_count;
  field.width = width;
  field.height = height;
  field.words = words;
  field.torus = torus;
  field.left = 0;
  field.top = 0;
  field.bits.reset(bits);
  return true;
}

unsigned cell_state(const Field& field, uint32_t x, uint32_t y) {
  const uint64_t bit = uint64_t{1} << (x % 64);
  for (unsigned state = 1; state <= field.rule_count; ++state)
    if (plane_row(field, state, y)[x / 64] & bit) return state;
  return 0;
}

void set_cell(Field& field, uint32_t x, uint32_t y, unsigned state) {
  const uint64_t bit = uint64_t{1} << (x % 64);
  for (unsigned s = 1; s <= field.rule_count; ++s) {
    uint64_t& word = plane_row(field, s, y)[x / 64];
    // Clearing the other planes keeps at most one state per cell; state 0 clears them all.
    word = s == state ? word | bit : word & ~bit;
  }
}

StateCounts count_states(const Field& field) {
  StateCounts census;
  const uint64_t words = plane_words(field);
  for (unsigned state = 1; state <= field.rule_count; ++state) {
    const uint64_t* plane = plane_row(field, state, 0);
    uint64_t count = 0;
    for (uint64_t k = 0; k < words; ++k) count += static_cast<uint64_t>(std::popcount(plane[k]));
    census.counts[state] = count;
  }
  count_empty_cells(census, field);
  return census;
}

void count_empty_cells(StateCounts& counts, const Field& field) {
  uint64_t live = 0;
  for (unsigned state = 1; state <= field.rule_count; ++state) live += counts.counts[state];
  counts.counts[0] = uint64_t{field.width} * field.height - live;
}

LiveBox live_box(const Field& field) {
  LiveBox box;
  uint32_t x0 = field.width, x1 = 0, y0 = field.height, y1 = 0;
  for (uint32_t y = 0; y < field.height; ++y) {
    for (uint32_t w = 0; w < field.words; ++w) {
      uint64_t any = 0;
      for (unsigned state = 1; state <= field.rule_count; ++state) any |= plane_row(field, state, y)[w];
      if (!any) continue;
      const uint32_t first = w * 64 + static_cast<uint32_t>(std::countr_zero(any));
      // With bits 3 and 10 set in word 1, first is 67 and last is 64 + 63 - 53 = 74.
      const uint32_t last = w * 64 + 63 - static_cast<uint32_t>(std::countl_zero(any));
      x0 = std::min(x0, first);
      x1 = std::max(x1, last);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  // Without a live cell y0 is still the height and y1 still 0.
  if (y0 > y1) return box;
  return LiveBox{false, x0, y0, x1, y1};
}

LiveBox written_box(const Field& field) {
  if (field.torus) return LiveBox{false, 0, 0, field.width - 1, field.height - 1};
  return live_box(field);
}
