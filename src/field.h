// The grid a quilt runs on: one bit plane per rule, 64 cells to a word.
//
// Plane k - 1 holds the cells of state k; a cell set in no plane is empty,
// and no cell is ever set in two. Row y of a plane is `words` words, cell x
// at bit x % 64 of word x / 64; the bits past `width` in a row's last word
// are always zero. On a torus the grid is the whole universe; on the plane
// it is a window that grows as the pattern grows, and every cell outside it
// is empty.
#pragma once

#include <cstdint>
#include <memory>

#include "neighbourhood.h"

struct Field {
  unsigned rule_count = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t words = 0;  // words in a row of one plane
  bool torus = true;
  // Where the window's cell (0, 0) lies on the plane, in the coordinates
  // of the starting pattern's top-left cell; 0, 0 on a torus.
  int64_t left = 0;
  int64_t top = 0;
  // The planes, after FIELD_GUARD_WORDS words of guard and followed by as
  // many, so that vector code may read a word past either end.
  std::unique_ptr<uint64_t[]> bits;
};

constexpr uint64_t FIELD_GUARD_WORDS = 4;

// Bytes of one generation's planes.
uint64_t field_bytes(unsigned rule_count, uint64_t width, uint64_t height);

// An empty field; false when its memory cannot be had.
bool allocate_field(Field& field, unsigned rule_count, uint32_t width, uint32_t height, bool torus);

inline uint64_t plane_words(const Field& field) { return uint64_t{field.words} * field.height; }

inline uint64_t* plane_row(Field& field, unsigned state, uint32_t y) {
  return field.bits.get() + FIELD_GUARD_WORDS + (state - 1) * plane_words(field) + uint64_t{y} * field.words;
}
inline const uint64_t* plane_row(const Field& field, unsigned state, uint32_t y) {
  return field.bits.get() + FIELD_GUARD_WORDS + (state - 1) * plane_words(field) + uint64_t{y} * field.words;
}

unsigned cell_state(const Field& field, uint32_t x, uint32_t y);
// Sets the cell to `state` (0 empties it), clearing it in every other plane.
void set_cell(Field& field, uint32_t x, uint32_t y, unsigned state);

// Cells per state; counts[0] is the empty cells.
struct StateCounts {
  uint64_t counts[MAX_STATES] = {};
};
StateCounts count_states(const Field& field);
// Sets counts[0] from the live cells counted in the others.
void count_empty_cells(StateCounts& counts, const Field& field);

// The smallest rectangle holding every live cell; empty when none is.
struct LiveBox {
  bool empty = true;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive
};
LiveBox live_box(const Field& field);

// The cells a pattern written from the field covers: the whole torus, or on
// the plane the live box (empty when nothing lives).
LiveBox written_box(const Field& field);
