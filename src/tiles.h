// The grid a quilt runs on, as tiles of 64 columns: one word a row, one bit
// plane per rule in each tile, and two generations of planes.
//
// A torus is a fixed grid of tiles that wrap; its last column and its last
// band of rows may be narrower than the others. The plane is a sparse set of
// tiles keyed by their position: a tile exists where cells live or may be
// born next, and every cell outside the tiles is empty. Plane k - 1 of a
// tile holds the cells of state k; a cell is set in at most one plane, and
// the bits past a tile's width or rows are always zero.
//
// Tile 0 is the empty tile: never computed, always zero. A tile's missing
// neighbour on the plane is tile 0, so the step reads neighbours without a
// branch.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "neighbourhood.h"

constexpr uint32_t TILE_WIDTH = 64;
// Rows of a tile: TILE_ROWS on the plane; on a torus a multiple of 4 up to
// TILE_ROWS that cuts its height into bands of nearly equal rows. Eleven
// rules of a tile of 32 rows, its neighbours' planes and the step's scratch
// stay within a processor's first-level cache.
constexpr uint32_t TILE_ROWS = 32;

// The directions of a tile's neighbours, clockwise from north; d + 4 (mod
// 8) is the opposite of d.
enum Direction : unsigned { NORTH, NORTH_EAST, EAST, SOUTH_EAST, SOUTH, SOUTH_WEST, WEST, NORTH_WEST };

// What a tile's neighbours read of it: its outer rows, columns and corner
// cells. EDGE_ANY is the whole tile.
enum Edge : uint16_t {
  EDGE_ANY = 1,
  EDGE_TOP = 2,
  EDGE_BOTTOM = 4,
  EDGE_LEFT = 8,
  EDGE_RIGHT = 16,
  EDGE_TOP_LEFT = 32,
  EDGE_TOP_RIGHT = 64,
  EDGE_BOTTOM_LEFT = 128,
  EDGE_BOTTOM_RIGHT = 256,
};
// The edges of a tile's rows of `width` cells, from the OR of all its rows
// and from its top and bottom rows.
uint16_t edges_of(uint64_t all, uint64_t top, uint64_t bottom, unsigned width);

// The edge of a tile that its neighbour in direction d reads.
constexpr uint16_t EDGE_TOWARDS[8] = {EDGE_TOP,    EDGE_TOP_RIGHT,   EDGE_RIGHT, EDGE_BOTTOM_RIGHT,
                                      EDGE_BOTTOM, EDGE_BOTTOM_LEFT, EDGE_LEFT,  EDGE_TOP_LEFT};

// Where a tile lies and what it touches: read by every thread while a
// generation runs, written only when tiles come and go.
struct Tile {
  int32_t tx = 0;  // column of tiles, and band, on the plane or the torus
  int32_t ty = 0;
  uint32_t neighbours[8] = {};
  uint8_t width = TILE_WIDTH;
  uint8_t rows = TILE_ROWS;
  bool in_use = false;
};

// Edges of each buffer's live cells, and of where the current generation
// differs from the one before (changed) and from the one before that
// (changed2): the step's sleeping goes by these. Written by the thread that
// computes the tile.
struct TileFlags {
  uint16_t live[2] = {};
  uint16_t changed = 0;
  uint16_t changed2 = 0;
  // changed and changed2 as they were before the tile was last computed:
  // where they differ, the neighbours on that side must decide again.
  uint16_t changed_before = 0;
  uint16_t changed2_before = 0;
};

// Live cells of each state in each buffer, kept when the census is.
struct TileCounts {
  uint16_t of[2][MAX_STATES] = {};
};

struct Tiles {
  unsigned rule_count = 0;
  bool torus = true;
  uint32_t width = 0;  // of the torus; 0 on the plane
  uint32_t height = 0;
  uint32_t tile_rows = TILE_ROWS;
  uint32_t columns = 0;  // of the torus's grid of tiles
  uint32_t bands = 0;
  // Per tile, each in its own array so that what one thread writes of a
  // tile shares no cache line with what the others read of it: [0] is the
  // empty tile.
  std::vector<Tile> tiles;
  std::vector<uint8_t> current;  // the buffer of the current generation
  std::vector<TileFlags> flags;
  std::vector<TileCounts> counts;
  // The planes, CHUNK_TILES tiles a chunk, so that a growing plane never
  // moves the planes of the tiles it has.
  std::vector<std::unique_ptr<uint64_t[]>> chunks;
  std::vector<uint32_t> free_tiles;           // on the plane, for reuse
  std::unordered_map<uint64_t, uint32_t> at;  // the plane's tiles by position
};

constexpr uint32_t CHUNK_TILES = 64;

// Words of one buffer of a tile: its planes, one after the other.
inline uint64_t tile_words(const Tiles& field) { return uint64_t{field.rule_count} * field.tile_rows; }

inline uint64_t* tile_buffer(Tiles& field, uint32_t tile, unsigned buffer) {
  return field.chunks[tile / CHUNK_TILES].get() + ((tile % CHUNK_TILES) * 2 + buffer) * tile_words(field);
}
inline const uint64_t* tile_buffer(const Tiles& field, uint32_t tile, unsigned buffer) {
  return field.chunks[tile / CHUNK_TILES].get() + ((tile % CHUNK_TILES) * 2 + buffer) * tile_words(field);
}
// The rows of `state` (1 to rule_count) in the tile's current generation.
inline const uint64_t* tile_plane(const Tiles& field, uint32_t tile, unsigned state) {
  return tile_buffer(field, tile, field.current[tile]) + (state - 1) * field.tile_rows;
}

// Tiles of a width x height torus, the empty tile among them.
uint64_t torus_tiles(uint64_t width, uint64_t height);
// Bytes a width x height torus takes.
// Bytes the field keeps for a tile of `rows` rows: its two buffers of
// planes, where it lies, its current buffer, its flags and counts.
uint64_t tile_bytes(unsigned rule_count, uint64_t rows);
uint64_t torus_bytes(unsigned rule_count, uint64_t width, uint64_t height);

// An empty field: a width x height torus, or the plane (width and height
// unused). False when its memory cannot be had.
bool allocate_field(Tiles& field, unsigned rule_count, uint32_t width, uint32_t height, bool torus);

// The tile of the plane at a tile position, made empty when there is none;
// 0 when its memory cannot be had or the position is beyond the plane's
// coordinates. Links it with its neighbours.
uint32_t plane_tile(Tiles& field, int64_t tx, int64_t ty);
// Frees an empty tile of the plane.
void drop_tile(Tiles& field, uint32_t tile);

// Tile positions of a cell: tiles are TILE_WIDTH wide and tile_rows high,
// the plane's tile (0, 0) holding the cell (0, 0).
inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Cells, one at a time: for setting up a field and for tests. The cell
// (x, y) of a torus lies inside it; on the plane any cell does. set_cell and
// set_word give false when the plane's tile cannot be had.
unsigned cell_state(const Tiles& field, int64_t x, int64_t y);
bool set_cell(Tiles& field, int64_t x, int64_t y, unsigned state);
// Sets the cells of `mask` in row y, word column `word` (cells 64 * word
// onward) to `state`, clearing them in every other plane.
bool set_word(Tiles& field, int64_t word, int64_t y, uint64_t mask, unsigned state);

// Recomputes each tile's live edges (and its counts, when `counts`) from
// its planes, and on the plane makes the neighbours that live edges need.
// The step's starting point once cells are set. False without memory.
bool settle_tiles(Tiles& field, bool counts);

// Cells per state; counts[0] is the empty cells: of the torus, or of the
// live cells' box on the plane.
struct StateCounts {
  uint64_t counts[MAX_STATES] = {};
};
StateCounts count_states(const Tiles& field);
// Sets counts[0] from the live cells counted in the others.
void count_empty_cells(StateCounts& counts, const Tiles& field);

// The smallest rectangle holding every live cell, in cell coordinates;
// empty when none is.
struct LiveBox {
  bool empty = true;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive
};
LiveBox live_box(const Tiles& field);

// The cells a pattern written from the field covers: the whole torus, or on
// the plane the live box (empty when nothing lives).
LiveBox written_box(const Tiles& field);

// Reading a field row by row, west to east, as writers do: the tiles in use
// sorted by band, then by column.
std::vector<uint32_t> tiles_in_reading_order(const Tiles& field);

// Walks the rows of a box: for each row y, the tiles of its band that meet
// the box's columns, and the row's index inside them.
struct RowWalk {
  std::vector<uint32_t> order;
  size_t band_begin = 0, band_end = 0;  // the current band's tiles in `order`
  int64_t band = INT64_MIN;
};
RowWalk start_row_walk(const Tiles& field);
// Moves to row y (rows visited in increasing order); gives the row inside
// the band's tiles.
uint32_t walk_to_row(RowWalk& walk, const Tiles& field, int64_t y);
