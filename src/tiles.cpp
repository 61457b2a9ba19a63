/*
 * Builds, edits and measures a field of cells kept as bit planes in tiles. A torus gets its whole
 * grid of linked tiles at once, while the plane starts with the empty tile alone and gains or
 * loses tiles by position through a hash map. Cells are set in a tile's current buffer, then
 * settle_tiles derives the live edges, copies that buffer into the other one and adds the plane
 * neighbours that live edges need. The plane's box, and the empty cells counted from it, rest on
 * those live flags. Writers read rows through a walk over the sorted tiles.
 */
#include "tiles.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

// Steps in Direction order, with y growing southward; entries d and (d + 4) % 8 are negatives of
// each other, which the two-way linking relies on.
constexpr int DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The plane's tile positions fit 32 bits each, about 10^11 cells a side.
constexpr int64_t PLANE_TILE_LIMIT = INT32_MAX - 1;

// The casts wrap negatives, so (-1, 0) becomes 0xFFFFFFFF00000000. Keys are unique only while both
// positions fit 32 bits.
uint64_t position_key(int64_t tx, int64_t ty) {
  return uint64_t{static_cast<uint32_t>(tx)} << 32 | static_cast<uint32_t>(ty);
}

// Rows of a torus's tiles: a multiple of 4 (the step's vectors take four
// rows) no larger than TILE_ROWS, cutting the height into bands that differ
// by less than four rows.
uint32_t torus_tile_rows(uint32_t height) {
  // The height must be at least 1, since the band count is a divisor. A height of 100 gives 4
  // bands of 25 rows, rounded up to 28, so the bands hold 28, 28, 28 and 16 rows.
  const uint32_t bands = (height + TILE_ROWS - 1) / TILE_ROWS;
  const uint32_t rows = (height + bands - 1) / bands;
  return (rows + 3) / 4 * 4;
}

// Throws bad_alloc.
void resize_tiles(Tiles& field, size_t count) {
  field.tiles.resize(count);
  field.current.resize(count);
  field.flags.resize(count);
  field.counts.resize(count);
}

// Grows the chunks until they hold `tiles` tiles, tile 0 included: 65 tiles take two chunks. New
// planes start zeroed, and tile_words must be final by now because it fixes the chunk size.
bool add_chunks(Tiles& field, size_t tiles) {
  const uint64_t words = CHUNK_TILES * 2 * tile_words(field);
  while (field.chunks.size() * CHUNK_TILES < tiles) {
    uint64_t* chunk = new (std::nothrow) uint64_t[words]();
    if (!chunk) return false;
    field.chunks.emplace_back(chunk);
  }
  return true;
}

// Gives the tile holding a cell and sets `row` inside it, or 0 where the plane has no tile. With
// 32 rows a tile, y = -1 lies in band -1, row 31. Torus coordinates are not wrapped here.
uint32_t tile_at(const Tiles& field, int64_t x, int64_t y, uint32_t& row) {
  const int64_t tx = floor_div(x, TILE_WIDTH), ty = floor_div(y, field.tile_rows);
  row = static_cast<uint32_t>(y - ty * field.tile_rows);
  if (field.torus) return 1 + static_cast<uint32_t>(ty) * field.columns + static_cast<uint32_t>(tx);
  const auto found = field.at.find(position_key(tx, ty));
  return found == field.at.end() ? 0 : found->second;
}

}  // namespace

// A 100 x 100 torus has 2 columns and 4 bands of up to 28 rows, so 8 tiles and the empty one make
// 9.
uint64_t torus_tiles(uint64_t width, uint64_t height) {
  const uint64_t rows = torus_tile_rows(static_cast<uint32_t>(std::min<uint64_t>(height, UINT32_MAX)));
  return (width + TILE_WIDTH - 1) / TILE_WIDTH * ((height + rows - 1) / rows) + 1;
}

// Leaves out the plane's map entries and the unused rest of a last chunk.
uint64_t tile_bytes(unsigned rule_count, uint64_t rows) {
  return 2 * rule_count * rows * sizeof(uint64_t) + sizeof(Tile) + sizeof(uint8_t) + sizeof(TileFlags) +
         sizeof(TileCounts);
}

uint64_t torus_bytes(unsigned rule_count, uint64_t width, uint64_t height) {
  const uint64_t rows = torus_tile_rows(static_cast<uint32_t>(std::min<uint64_t>(height, UINT32_MAX)));
  return torus_tiles(width, height) * tile_bytes(rule_count, rows);
}

bool allocate_field(Tiles& field, unsigned rule_count, uint32_t width, uint32_t height, bool torus) {
  // Whatever the field held is released first, so a failed call does not leave the old field in
  // place.
  field = Tiles{};
  field.rule_count = rule_count;
  field.torus = torus;
  try {
    if (!torus) {
      field.tile_rows = TILE_ROWS;
      if (!add_chunks(field, 1)) return false;
      resize_tiles(field, 1);
      return true;
    }
    field.width = width;
    field.height = height;
    field.tile_rows = torus_tile_rows(height);
    field.columns = (width + TILE_WIDTH - 1) / TILE_WIDTH;
    field.bands = (height + field.tile_rows - 1) / field.tile_rows;
    // Tile indices are 32-bit and 0 is taken by the empty tile, so the grid starts at 1 and a
    // count beyond 32 bits is refused.
    const uint64_t count = uint64_t{field.columns} * field.bands + 1;
    if (count > UINT32_MAX) return false;
    resize_tiles(field, count);
    if (!add_chunks(field, count)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  const auto columns = static_cast<int64_t>(field.columns), bands = static_cast<int64_t>(field.bands);
  for (int64_t ty = 0; ty < bands; ++ty) {
    for (int64_t tx = 0; tx < columns; ++tx) {
      Tile& tile = field.tiles[1 + ty * columns + tx];
      tile.tx = static_cast<int32_t>(tx);
      tile.ty = static_cast<int32_t>(ty);
      tile.in_use = true;
      // Only the last column and band are cut short: a width of 100 gives tiles of 64 and 36
      // columns.
      tile.width = static_cast<uint8_t>(tx + 1 < columns ? TILE_WIDTH : width - tx * TILE_WIDTH);
      tile.rows = static_cast<uint8_t>(ty + 1 < bands ? field.tile_rows : height - ty * field.tile_rows);
      for (unsigned d = 0; d < 8; ++d) {
        // Adding the grid size before the remainder keeps it from going negative, so west of
        // column 0 is the last column. In a grid one tile wide, a tile is its own east and west
        // neighbour.
        const int64_t nx = (tx + DX[d] + columns) % columns, ny = (ty + DY[d] + bands) % bands;
        tile.neighbours[d] = static_cast<uint32_t>(1 + ny * columns + nx);
      }
    }
  }
  return true;
}

uint32_t plane_tile(Tiles& field, int64_t tx, int64_t ty) {
  // The limit stays one short of the 32-bit range so that the neighbours' positions, one step
  // further out, still have unique keys.
  if (tx < -PLANE_TILE_LIMIT || tx > PLANE_TILE_LIMIT || ty < -PLANE_TILE_LIMIT || ty > PLANE_TILE_LIMIT) return 0;
  const uint64_t key = position_key(tx, ty);
  if (const auto found = field.at.find(key); found != field.at.end()) return found->second;
  uint32_t index = 0;
  try {
    if (!field.free_tiles.empty()) {
      index = field.free_tiles.back();
      field.free_tiles.pop_back();
    } else {
      if (field.tiles.size() >= UINT32_MAX || !add_chunks(field, field.tiles.size() + 1)) return 0;
      index = static_cast<uint32_t>(field.tiles.size());
      // This may move the per-tile arrays, so references into them do not survive a call that
      // makes a tile; the one below is taken afterwards.
      resize_tiles(field, field.tiles.size() + 1);
    }
    field.at.emplace(key, index);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // A reused tile still has its old planes. Its two buffers lie side by side, so one call clears
  // both.
  std::memset(tile_buffer(field, index, 0), 0, 2 * tile_words(field) * sizeof(uint64_t));
  field.current[index] = 0;
  field.flags[index] = TileFlags{};
  field.counts[index] = TileCounts{};
  Tile& tile = field.tiles[index];
  tile = Tile{};
  tile.tx = static_cast<int32_t>(tx);
  tile.ty = static_cast<int32_t>(ty);
  tile.rows = static_cast<uint8_t>(field.tile_rows);
  tile.in_use = true;
  for (unsigned d = 0; d < 8; ++d) {
    const auto found = field.at.find(position_key(tx + DX[d], ty + DY[d]));
    if (found == field.at.end()) continue;
    tile.neighbours[d] = found->second;
    // Links go both ways: the new tile is the opposite neighbour of each one it finds. Directions
    // without a tile keep 0, the empty tile.
    field.tiles[found->second].neighbours[(d + 4) % 8] = index;
  }
  return index;
}

// The caller must pass a plane tile without live cells. Its planes are left as they are, since
// plane_tile clears them on reuse.
void drop_tile(Tiles& field, uint32_t index) {
  Tile& tile = field.tiles[index];
  // Neighbours are unlinked while the tile's links and position can still be read. The test keeps
  // tile 0 from being written to.
  for (unsigned d = 0; d < 8; ++d)
    if (tile.neighbours[d]) field.tiles[tile.neighbours[d]].neighbours[(d + 4) % 8] = 0;
  field.at.erase(position_key(tile.tx, tile.ty));
  tile = Tile{};
  field.free_tiles.push_back(index);
}

unsigned cell_state(const Tiles& field, int64_t x, int64_t y) {
  uint32_t row = 0;
  const uint32_t tile = tile_at(field, x, y, row);
  if (!tile) return 0;
  // The unsigned remainder agrees with floor_div for negative x: -1 gives bit 63 of tile column
  // -1.
  const uint64_t bit = uint64_t{1} << (static_cast<uint64_t>(x) % 64);
  for (unsigned state = 1; state <= field.rule_count; ++state)
    if (tile_plane(field, tile, state)[row] & bit) return state;
  return 0;
}

bool set_word(Tiles& field, int64_t word, int64_t y, uint64_t mask, unsigned state) {
  uint32_t row = 0;
  uint32_t tile = tile_at(field, word * 64, y, row);
  if (!tile && !field.torus) {
    // Clearing cells where no tile exists changes nothing, so no tile is made for it.
    if (state == 0) return true;
    tile = plane_tile(field, word, floor_div(y, field.tile_rows));
    if (!tile) return false;
  }
  // The tile's edges are known again once settle_tiles has run; until then
  // it only counts as possibly live.
  field.flags[tile].live[field.current[tile]] |= state ? EDGE_ANY : 0;
  uint64_t* planes = tile_buffer(field, tile, field.current[tile]);
  for (unsigned s = 1; s <= field.rule_count; ++s) {
    uint64_t& cells = planes[(s - 1) * field.tile_rows + row];
    // Clearing the mask in the other planes keeps each cell in at most one state; state 0 clears
    // it in all of them. On a torus the mask must not reach past the tile's width.
    cells = s == state ? cells | mask : cells & ~mask;
  }
  return true;
}

bool set_cell(Tiles& field, int64_t x, int64_t y, unsigned state) {
  return set_word(field, floor_div(x, 64), y, uint64_t{1} << (static_cast<uint64_t>(x) % 64), state);
}

bool settle_tiles(Tiles& field, bool counts) {
  uint64_t rows[TILE_ROWS];
  // Missing neighbours are gathered first and made after the loop, because making a tile may move
  // the arrays that the loop holds references into. A position listed twice does no harm, as
  // plane_tile returns the tile it already made.
  std::vector<std::pair<int64_t, int64_t>> wanted;
  for (uint32_t t = 1; t < field.tiles.size(); ++t) {
    const Tile& tile = field.tiles[t];
    if (!tile.in_use) continue;
    const unsigned now = field.current[t];
    TileFlags& flags = field.flags[t];
    uint16_t(&tile_counts)[2][MAX_STATES] = field.counts[t].of;
    const uint64_t* planes = tile_buffer(field, t, now);
    std::fill(rows, rows + field.tile_rows, 0);
    for (unsigned k = 0; k < field.rule_count; ++k) {
      uint64_t count = 0;
      for (uint32_t y = 0; y < field.tile_rows; ++y) {
        rows[y] |= planes[k * field.tile_rows + y];
        count += static_cast<uint64_t>(std::popcount(planes[k * field.tile_rows + y]));
      }
      // A plane has at most 64 * 32 = 2048 cells, which fits 16 bits.
      if (counts) tile_counts[now][k + 1] = static_cast<uint16_t>(count);
    }
    uint64_t all = 0;
    for (uint32_t y = 0; y < tile.rows; ++y) all |= rows[y];
    // The bottom edge comes from the tile's own last row, which in a torus's last band may lie
    // above row tile_rows - 1.
    flags.live[now] = edges_of(all, rows[0], rows[tile.rows - 1], tile.width);
    // The generation before the first is taken to be the first itself, so
    // that the step sees nothing that repeats from two generations ago.
    std::memcpy(tile_buffer(field, t, 1u - now), planes, tile_words(field) * sizeof(uint64_t));
    flags.live[1u - now] = flags.live[now];
    std::memcpy(tile_counts[1u - now], tile_counts[now], sizeof tile_counts[0]);
    if (field.torus) continue;
    for (unsigned d = 0; d < 8; ++d)
      if ((flags.live[now] & EDGE_TOWARDS[d]) && !tile.neighbours[d])
        wanted.emplace_back(tile.tx + DX[d], tile.ty + DY[d]);
  }
  for (auto [tx, ty] : wanted)
    if (!plane_tile(field, tx, ty)) return false;
  return true;
}

StateCounts count_states(const Tiles& field) {
  StateCounts census;
  for (uint32_t t = 1; t < field.tiles.size(); ++t) {
    if (!field.tiles[t].in_use) continue;
    for (unsigned state = 1; state <= field.rule_count; ++state) {
      const uint64_t* rows = tile_plane(field, t, state);
      uint64_t count = 0;
      for (uint32_t y = 0; y < field.tile_rows; ++y) count += static_cast<uint64_t>(std::popcount(rows[y]));
      census.counts[state] += count;
    }
  }
  // Must follow the loop, as it subtracts the live counts just summed.
  count_empty_cells(census, field);
  return census;
}

// The other counts must match the field, or the subtraction wraps. A plane box of 5 x 3 cells with
// 4 live gives 11 empty.
void count_empty_cells(StateCounts& counts, const Tiles& field) {
  uint64_t live = 0;
  for (unsigned state = 1; state <= field.rule_count; ++state) live += counts.counts[state];
  uint64_t area = uint64_t{field.width} * field.height;
  if (!field.torus) {
    const LiveBox box = live_box(field);
    const auto width = static_cast<uint64_t>(box.x1 - box.x0 + 1), height = static_cast<uint64_t>(box.y1 - box.y0 + 1);
    // An empty box has zero corners and so measures 1 x 1, which keeps the division valid; its
    // area is then set to 0. A product too large for 64 bits is capped.
    area = box.empty ? 0 : width > UINT64_MAX / height ? UINT64_MAX : width * height;
  }
  counts.counts[0] = area - live;
}

// Bit 0 is the west column and bit width - 1 the east one, for widths of 1 to 64. A lone cell in
// the top row at column 35 of a 36-wide tile gives ANY, TOP, RIGHT and TOP_RIGHT: 1 + 2 + 16 + 64
// = 83.
uint16_t edges_of(uint64_t all, uint64_t top, uint64_t bottom, unsigned width) {
  if (!all) return 0;
  const unsigned last = width - 1;
  uint16_t edges = EDGE_ANY;
  edges |= top ? EDGE_TOP : 0;
  edges |= bottom ? EDGE_BOTTOM : 0;
  edges |= all & 1 ? EDGE_LEFT : 0;
  edges |= (all >> last) & 1 ? EDGE_RIGHT : 0;
  edges |= top & 1 ? EDGE_TOP_LEFT : 0;
  edges |= (top >> last) & 1 ? EDGE_TOP_RIGHT : 0;
  edges |= bottom & 1 ? EDGE_BOTTOM_LEFT : 0;
  edges |= (bottom >> last) & 1 ? EDGE_BOTTOM_RIGHT : 0;
  return edges;
}

LiveBox live_box(const Tiles& field) {
  // Only the cells of tiles that reach beyond the box found so far are
  // looked at.
  LiveBox box{false, INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (uint32_t t = 1; t < field.tiles.size(); ++t) {
    const Tile& tile = field.tiles[t];
    if (!tile.in_use || !(field.flags[t].live[field.current[t]] & EDGE_ANY)) continue;
    const int64_t left = int64_t{tile.tx} * TILE_WIDTH, top = int64_t{tile.ty} * field.tile_rows;
    // A tile wholly inside the box cannot widen it. The box starts inverted, so the first live
    // tile is not skipped.
    if (left >= box.x0 && left + tile.width - 1 <= box.x1 && top >= box.y0 && top + tile.rows - 1 <= box.y1) continue;
    for (uint32_t y = 0; y < tile.rows; ++y) {
      uint64_t any = 0;
      for (unsigned state = 1; state <= field.rule_count; ++state) any |= tile_plane(field, t, state)[y];
      if (!any) continue;
      // The lowest and highest set bits are the row's outermost cells: 10100 in binary gives
      // columns 2 and 4.
      box.x0 = std::min<int64_t>(box.x0, left + std::countr_zero(any));
      box.x1 = std::max<int64_t>(box.x1, left + 63 - std::countl_zero(any));
      box.y0 = std::min<int64_t>(box.y0, top + y);
      box.y1 = std::max<int64_t>(box.y1, top + y);
    }
  }
  // Still inverted means no cell was found, even if a tile was flagged as possibly live.
  if (box.x0 > box.x1) return LiveBox{};
  return box;
}

LiveBox written_box(const Tiles& field) {
  if (field.torus) return LiveBox{false, 0, 0, int64_t{field.width} - 1, int64_t{field.height} - 1};
  return live_box(field);
}

std::vector<uint32_t> tiles_in_reading_order(const Tiles& field) {
  std::vector<uint32_t> order;
  for (uint32_t t = 1; t < field.tiles.size(); ++t)
    if (field.tiles[t].in_use) order.push_back(t);
  // Torus tiles are numbered band by band, west to east, so index order is already reading order.
  if (!field.torus) {
    std::sort(order.begin(), order.end(), [&field](uint32_t a, uint32_t b) {
      const Tile &p = field.tiles[a], &q = field.tiles[b];
      return p.ty != q.ty ? p.ty < q.ty : p.tx < q.tx;
    });
  }
  return order;
}

// The order is a snapshot of tile indices, so tiles must not come or go during the walk.
RowWalk start_row_walk(const Tiles& field) {
  RowWalk walk;
  walk.order = tiles_in_reading_order(field);
  return walk;
}

uint32_t walk_to_row(RowWalk& walk, const Tiles& field, int64_t y) {
  const int64_t band = floor_div(y, field.tile_rows);
  if (band != walk.band) {
    walk.band = band;
    // The search resumes where the last band ended, so a return to an earlier band would find no
    // tiles. A band without tiles leaves an empty range.
    size_t k = walk.band_end;
    while (k < walk.order.size() && field.tiles[walk.order[k]].ty < band) ++k;
    walk.band_begin = k;
    while (k < walk.order.size() && field.tiles[walk.order[k]].ty == band) ++k;
    walk.band_end = k;
  }
  // With 32 rows a tile, y = 70 is row 6 of band 2.
  return static_cast<uint32_t>(y - band * field.tile_rows);
}
