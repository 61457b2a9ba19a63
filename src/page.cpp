// The web page's side of the library: one quilt at a time, which the page
// starts, advances, draws and exports through these C functions. The rule,
// the soup, the generations and every file come from the same code as
// cellquilt-run's and cellquilt-golly's; the files are written by their
// writers into the page's in-memory file system, where the page reads them.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arguments.h"
#include "census.h"
#include "step.h"
#include "golly_export.h"
#include "output_file.h"
#include "rle.h"
#include "soup.h"

namespace {

constexpr const char* DOWNLOAD_PATH = "/download";
// The page's torus is at most this wide and high.
constexpr uint32_t MAX_SIDE = 4096;
// The census download keeps every generation up to this many rows, then
// every second, fourth ... as the chart keeps its samples, so that a long
// run's census takes a fixed amount of memory.
constexpr size_t CENSUS_ROWS = size_t{1} << 16;

// The census rows kept: the generations that are multiples of the stride,
// and the last generation run, whatever it is.
struct CensusRows {
  uint64_t stride = 1;
  std::vector<uint64_t> generations;
  std::vector<StateCounts> counts;
  uint64_t last_generation = 0;
  StateCounts last;
};

struct PageQuilt {
  std::string list_text;
  std::string rule_name;
  CheckedArguments checked{Outcome::USAGE, {}, MUTUAL_OLD, {}, {}};
  std::vector<std::string> items;
  // Held by pointer, since a field drawn on is run again from a new
  // simulation.
  std::unique_ptr<Simulation> sim;
  // The field at generation 0, copied before its first generation runs,
  // for the generation-0 RLE.
  Tiles start;
  bool start_kept = false;
  // Cells were drawn since the simulation last started: the field as it
  // is becomes generation 0 before anything else is done with it.
  bool drawn = false;
  // The soup it started as, for the RLE's comments; a field drawn on is a
  // pattern from then on, as cellquilt-run reads its generation-0 RLE.
  bool soup = false;
  uint32_t soup_width = 0;
  uint32_t soup_height = 0;
  double density = 0;
  uint64_t seed = 0;
  CensusRows rows;
  CensusHistory history;  // for the chart
  std::vector<uint32_t> pixels;
};

std::unique_ptr<PageQuilt> quilt;
// What the command line would write to standard error for the last start:
// a refusal, or the warnings of a list that runs.
std::string message;

void stop(PageQuilt& q) {
  if (q.sim) stop_simulation(*q.sim);
}

void end_quilt() {
  if (!quilt) return;
  stop(*quilt);
  quilt.reset();
}

// The outcome's message follows whatever the page was already told.
int fail(Outcome outcome) {
  message += ending_message(Ending{outcome});
  return static_cast<int>(outcome);
}

void record_row(CensusRows& rows, uint64_t generation, const StateCounts& counts) {
  rows.last_generation = generation;
  rows.last = counts;
  if (generation % rows.stride != 0) return;
  if (rows.generations.size() == CENSUS_ROWS) {
    size_t kept = 0;
    for (size_t k = 0; k < rows.generations.size(); ++k) {
      if (rows.generations[k] % (2 * rows.stride) != 0) continue;
      rows.generations[kept] = rows.generations[k];
      rows.counts[kept] = rows.counts[k];
      ++kept;
    }
    rows.generations.resize(kept);
    rows.counts.resize(kept);
    rows.stride *= 2;
    if (generation % rows.stride != 0) return;
  }
  rows.generations.push_back(generation);
  rows.counts.push_back(counts);
}

// Runs the field from generation 0, with a new census and chart. False
// without memory.
bool run_from(PageQuilt& q, Tiles&& field) {
  stop(q);
  q.sim = std::make_unique<Simulation>();
  q.start_kept = false;
  q.drawn = false;
  if (!start_simulation(*q.sim, std::move(field), q.checked.rules, q.checked.action, 1, true)) return false;
  const auto rule_count = static_cast<unsigned>(q.checked.rules.size());
  const Tiles& now = current_field(*q.sim);
  q.history = CensusHistory{};
  q.history.rule_count = rule_count;
  q.history.cells = uint64_t{now.width} * now.height;
  record_census(q.history, 0, q.sim->counts);
  q.rows = CensusRows{};
  q.rows.generations.reserve(CENSUS_ROWS);
  q.rows.counts.reserve(CENSUS_ROWS);
  record_row(q.rows, 0, q.sim->counts);
  q.pixels.assign(uint64_t{now.width} * now.height, 0);
  return true;
}

// Cells drawn since the last start make the field generation 0 again, so
// that the census, the chart and the generation-0 RLE always describe one
// run, which cellquilt-run repeats from that RLE.
bool settle_drawing(PageQuilt& q) {
  if (!q.drawn) return true;
  q.soup = false;
  Tiles field = std::move(q.sim->field);
  return run_from(q, std::move(field));
}

// A copy of a torus, word by word.
bool copy_field(const Tiles& from, Tiles& to) {
  to = Tiles{};  // an earlier copy's cells must not show through
  if (!allocate_field(to, from.rule_count, from.width, from.height, true)) return false;
  for (uint32_t t = 1; t < from.tiles.size(); ++t) {
    const Tile& tile = from.tiles[t];
    for (unsigned s = 1; s <= from.rule_count; ++s) {
      const uint64_t* rows = tile_plane(from, t, s);
      for (uint32_t y = 0; y < tile.rows; ++y)
        if (rows[y] && !set_word(to, tile.tx, int64_t{tile.ty} * from.tile_rows + y, rows[y], s)) return false;
    }
  }
  return true;
}

int check(PageQuilt& q, const char* action_text, const char* list_text, const char* rule_name) {
  q.list_text = list_text;
  q.checked = check_arguments(action_text, q.list_text);
  const CheckedArguments& checked = q.checked;
  if (checked.outcome != Outcome::TABLE_WRITTEN) {
    message = ending_message(Ending{checked.outcome, checked.detail});
    return static_cast<int>(checked.outcome);
  }
  if (!valid_rule_name(rule_name)) {
    message = ending_message(Ending{Outcome::BAD_RULE_NAME});
    return static_cast<int>(Outcome::BAD_RULE_NAME);
  }
  q.rule_name = rule_name;
  message = checked.warnings;
  q.items = rule_items(q.list_text);
  return 0;
}

int start(PageQuilt& q, const char* action_text, const char* list_text, const char* rule_name, uint32_t width,
          uint32_t height, double density, const char* seed_text) {
  if (const int status = check(q, action_text, list_text, rule_name)) return status;
  const auto rule_count = static_cast<unsigned>(q.checked.rules.size());
  q.soup = true;
  q.soup_width = width;
  q.soup_height = height;
  q.density = density;
  q.seed = std::strtoull(seed_text, nullptr, 10);
  Tiles start;
  if (!allocate_field(start, rule_count, width, height, true) || !fill_soup(start, 0, 0, width, height, density, q.seed) ||
      !run_from(q, std::move(start)))
    return fail(Outcome::OUT_OF_MEMORY);
  return 0;
}

int start_pattern(PageQuilt& q, const char* action_text, const char* list_text, const char* rule_name,
                  uint32_t width, uint32_t height, const char* text, const char* shown) {
  if (const int status = check(q, action_text, list_text, rule_name)) return status;
  const auto rule_count = static_cast<unsigned>(q.checked.rules.size());
  std::string error;
  const std::optional<RlePattern> pattern = parse_rle(text, rule_count, error);
  const auto refuse = [&](const std::string& why) {
    message = ending_message(Ending{Outcome::BAD_PATTERN, std::string(shown) + ": " + why + "\n"});
    return static_cast<int>(Outcome::BAD_PATTERN);
  };
  if (!pattern) return refuse(error);
  if (pattern->torus) {
    width = pattern->torus_width;
    height = pattern->torus_height;
  }
  const auto size = [](uint64_t w, uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); };
  if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE)
    return refuse("the " + size(width, height) + " torus is beyond the page's " + size(MAX_SIDE, MAX_SIDE));
  const uint32_t pattern_width = std::max(pattern->width, pattern->extent_width);
  const uint32_t pattern_height = std::max(pattern->height, pattern->extent_height);
  if (pattern_width > width || pattern_height > height)
    return refuse("the " + size(pattern_width, pattern_height) + " pattern does not fit the " + size(width, height) +
                  " torus");
  Tiles start;
  // Centred as cellquilt-run and Golly centre it.
  if (!allocate_field(start, rule_count, width, height, true) ||
      !paint_pattern(start, *pattern, width / 2 - pattern_width / 2, height / 2 - pattern_height / 2) ||
      !run_from(q, std::move(start)))
    return fail(Outcome::OUT_OF_MEMORY);
  return 0;
}

// Makes a new quilt; where it is refused, the old one ends too, unless
// `keep_on_refusal` (a pattern that is not read leaves the field it would
// have replaced).
int begin(const std::function<int(PageQuilt&)>& starting, bool keep_on_refusal) {
  // The in-memory file system starts with a mask that leaves a new file no
  // permissions, so that the page could not read what was written.
  umask(022);
  message.clear();
  auto next = std::make_unique<PageQuilt>();
  int status = 0;
  try {
    status = starting(*next);
  } catch (const std::bad_alloc&) {
    message = ending_message(Ending{Outcome::OUT_OF_MEMORY});
    status = static_cast<int>(Outcome::OUT_OF_MEMORY);
  }
  if (status != 0) {
    stop(*next);
    if (!keep_on_refusal) end_quilt();
    return status;
  }
  end_quilt();
  quilt = std::move(next);
  return 0;
}

bool write_census(Output& out, const PageQuilt& q) {
  const auto rule_count = static_cast<unsigned>(q.checked.rules.size());
  if (!write_census_header(out, q.items)) return false;
  const CensusRows& rows = q.rows;
  for (size_t k = 0; k < rows.generations.size(); ++k)
    if (!write_census_row(out, rows.generations[k], rows.counts[k], rule_count)) return false;
  if (rows.generations.empty() || rows.generations.back() != rows.last_generation)
    return write_census_row(out, rows.last_generation, rows.last, rule_count);
  return true;
}

enum Download { DOWNLOAD_RLE = 0, DOWNLOAD_RULE = 1, DOWNLOAD_CENSUS = 2, DOWNLOAD_CHART = 3, DOWNLOAD_START = 4 };

// Writes a download whole to DOWNLOAD_PATH. The path, or null on a write
// failure.
const char* write_download(Download what) {
  OutputFile file;
  std::string error;
  if (!open_output_file(file, DOWNLOAD_PATH, error)) return nullptr;
  const PageQuilt& q = *quilt;
  bool written = false;
  const RleSource source{static_cast<unsigned>(q.checked.action), q.list_text, q.soup, q.soup_width, q.soup_height,
                         q.density, q.seed};
  try {
    switch (what) {
      case DOWNLOAD_RLE:
        written = write_rle(file.out, current_field(*q.sim), q.rule_name, std::nullopt,
                            rle_comments(source, q.sim->generation));
        break;
      case DOWNLOAD_START:
        written = write_rle(file.out, q.start_kept ? q.start : current_field(*q.sim), q.rule_name, std::nullopt,
                            rle_comments(source, 0));
        break;
      case DOWNLOAD_RULE:
        written = write_golly_rule(file.out, q.checked.rules, q.checked.action, q.list_text, q.rule_name);
        break;
      case DOWNLOAD_CENSUS: written = write_census(file.out, q); break;
      case DOWNLOAD_CHART: written = write_census_plot(file.out, q.history, q.items); break;
    }
  } catch (const std::bad_alloc&) {
    discard_output_file(file);
    throw;
  }
  if (written && commit_output_file(file)) return DOWNLOAD_PATH;
  discard_output_file(file);
  return nullptr;
}

}  // namespace

extern "C" {

// A new quilt of a width x height torus soup, as `cellquilt-run --soup WxH
// --density D --seed S --rule-name NAME` starts it; the page has checked
// the sizes, the density and the seed's digits. 0 when it runs, else the
// outcome's status, with its message in quilt_message().
EMSCRIPTEN_KEEPALIVE int quilt_start(const char* action_text, const char* list_text, const char* rule_name,
                                     uint32_t width, uint32_t height, double density, const char* seed_text) {
  return begin([&](PageQuilt& q) { return start(q, action_text, list_text, rule_name, width, height, density, seed_text); },
               false);
}

// A new quilt of an RLE text, placed as `cellquilt-run --pattern FILE
// --torus WxH` places it, except that a pattern with a torus of its own
// (`:TW,H`) runs on that torus. `shown` names the text in a refusal, which
// gives the line and column of the fault.
EMSCRIPTEN_KEEPALIVE int quilt_start_pattern(const char* action_text, const char* list_text, const char* rule_name,
                                             uint32_t width, uint32_t height, const char* text, const char* shown) {
  return begin(
      [&](PageQuilt& q) { return start_pattern(q, action_text, list_text, rule_name, width, height, text, shown); },
      true);
}

EMSCRIPTEN_KEEPALIVE const char* quilt_message() { return message.c_str(); }

// Up to `generations` more, each recorded in the census; 0 when all ran,
// else the outcome's status, with its message in quilt_message().
EMSCRIPTEN_KEEPALIVE int quilt_advance(uint32_t generations) {
  if (!quilt) return static_cast<int>(Outcome::USAGE);
  message.clear();
  try {
    if (!settle_drawing(*quilt)) return fail(Outcome::OUT_OF_MEMORY);
    Simulation& sim = *quilt->sim;
    if (generations > 0 && sim.generation == 0 && !quilt->start_kept) {
      if (!copy_field(current_field(sim), quilt->start)) return fail(Outcome::OUT_OF_MEMORY);
      quilt->start_kept = true;
    }
    for (uint32_t g = 0; g < generations; ++g) {
      if (!advance(sim)) return fail(Outcome::OUT_OF_MEMORY);
      record_row(quilt->rows, sim.generation, sim.counts);
      record_census(quilt->history, sim.generation, sim.counts);
    }
  } catch (const std::bad_alloc&) {
    return fail(Outcome::OUT_OF_MEMORY);
  }
  return 0;
}

// Sets cell (x, y) of the torus to `state`; the field as it then is becomes
// generation 0 at the next look at it. 0, or USAGE for a cell or state
// beyond the quilt's.
EMSCRIPTEN_KEEPALIVE int quilt_set_cell(uint32_t x, uint32_t y, unsigned state) {
  if (!quilt) return static_cast<int>(Outcome::USAGE);
  Tiles& field = quilt->sim->field;
  if (x >= field.width || y >= field.height || state > field.rule_count) return static_cast<int>(Outcome::USAGE);
  if (cell_state(field, x, y) == state) return 0;
  set_cell(field, x, y, state);  // a torus has all its tiles
  quilt->drawn = true;
  return 0;
}

// Makes what was drawn generation 0 now, so that the counts and the
// generation read next are its own; 0, or the outcome's status.
EMSCRIPTEN_KEEPALIVE int quilt_settle() {
  if (!quilt) return static_cast<int>(Outcome::USAGE);
  message.clear();
  try {
    if (!settle_drawing(*quilt)) return fail(Outcome::OUT_OF_MEMORY);
  } catch (const std::bad_alloc&) {
    return fail(Outcome::OUT_OF_MEMORY);
  }
  return 0;
}

// The generation as a double, exact to 2^53.
EMSCRIPTEN_KEEPALIVE double quilt_generation() {
  return quilt ? static_cast<double>(quilt->sim->generation) : 0;
}

EMSCRIPTEN_KEEPALIVE double quilt_count(unsigned state) {
  return quilt && state < MAX_STATES ? static_cast<double>(quilt->sim->counts.counts[state]) : 0;
}

EMSCRIPTEN_KEEPALIVE unsigned quilt_width() { return quilt ? current_field(*quilt->sim).width : 0; }
EMSCRIPTEN_KEEPALIVE unsigned quilt_height() { return quilt ? current_field(*quilt->sim).height : 0; }

// Every how many generations the census download keeps a row (besides the
// last generation's, always kept).
EMSCRIPTEN_KEEPALIVE double quilt_census_stride() { return quilt ? static_cast<double>(quilt->rows.stride) : 1; }

// States, the empty one included, and each one's name: "empty", then the
// list's items as given.
EMSCRIPTEN_KEEPALIVE unsigned quilt_states() {
  return quilt ? static_cast<unsigned>(quilt->items.size()) + 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* quilt_name(unsigned state) {
  if (!quilt || state > quilt->items.size()) return "";
  return state == 0 ? "empty" : quilt->items[state - 1].c_str();
}

// The state's @COLORS colour as 0xRRGGBB.
EMSCRIPTEN_KEEPALIVE unsigned quilt_colour(unsigned state) {
  if (state >= MAX_STATES) return 0;
  const unsigned char* c = STATE_COLOURS[state];
  return unsigned{c[0]} << 16 | unsigned{c[1]} << 8 | c[2];
}

// The field as RGBA pixels, one a cell, row by row: the buffer behind a
// canvas's ImageData.
EMSCRIPTEN_KEEPALIVE const uint32_t* quilt_draw() {
  if (!quilt) return nullptr;
  const Tiles& field = current_field(*quilt->sim);
  uint32_t palette[MAX_STATES];
  for (unsigned s = 0; s <= field.rule_count; ++s) {
    const unsigned char* c = STATE_COLOURS[s];
    palette[s] = 0xFF000000u | uint32_t{c[2]} << 16 | uint32_t{c[1]} << 8 | c[0];
  }
  std::fill(quilt->pixels.begin(), quilt->pixels.end(), palette[0]);
  // The page's field is a torus, a fixed grid of tiles.
  for (uint32_t t = 1; t < field.tiles.size(); ++t) {
    const Tile& tile = field.tiles[t];
    const uint64_t x0 = uint64_t{static_cast<uint32_t>(tile.tx)} * TILE_WIDTH;
    const uint64_t y0 = uint64_t{static_cast<uint32_t>(tile.ty)} * field.tile_rows;
    for (unsigned s = 1; s <= field.rule_count; ++s) {
      const uint64_t* rows = tile_plane(field, t, s);
      for (uint32_t y = 0; y < tile.rows; ++y) {
        uint32_t* row = quilt->pixels.data() + (y0 + y) * field.width + x0;
        for (uint64_t word = rows[y]; word != 0; word &= word - 1) row[std::countr_zero(word)] = palette[s];
      }
    }
  }
  return quilt->pixels.data();
}

// Writes one of the page's downloads (`what`: 0 the field as RLE, 1
// cellquilt-golly's rule file, 2 the census as CSV, 3 the census chart as
// SVG, 4 the field of generation 0 as RLE) and gives the path it is at, or
// null, with the message in quilt_message(), when it could not be written.
EMSCRIPTEN_KEEPALIVE const char* quilt_export(int what) {
  if (!quilt || what < 0 || what > DOWNLOAD_START) return nullptr;
  message.clear();
  try {
    if (!settle_drawing(*quilt)) {
      fail(Outcome::OUT_OF_MEMORY);
      return nullptr;
    }
    if (const char* path = write_download(static_cast<Download>(what))) return path;
    fail(Outcome::WRITE_ERROR);
  } catch (const std::bad_alloc&) {
    fail(Outcome::OUT_OF_MEMORY);
  }
  return nullptr;
}

}  // extern "C"
