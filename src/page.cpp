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
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "census.h"
#include "step.h"
#include "golly_export.h"
#include "output_file.h"
#include "rle.h"
#include "soup.h"

namespace {

// The name the rule file and the RLE give the rule, as cellquilt-run's.
constexpr const char* RULE_NAME = "Quilt";
constexpr const char* CENSUS_PATH = "/census.csv";
constexpr const char* DOWNLOAD_PATH = "/download";

struct PageQuilt {
  std::string list_text;
  CheckedArguments checked{Outcome::USAGE, {}, MUTUAL_OLD, {}, {}};
  std::vector<std::string> items;
  Simulation sim;
  // Every generation's census row, as cellquilt-run --census writes it,
  // into a temporary file that the page reads where it lies.
  OutputFile census;
  CensusHistory history;  // for the chart
  std::vector<uint32_t> pixels;
};

std::unique_ptr<PageQuilt> quilt;
// What the command line would write to standard error for the last start:
// a refusal, or the warnings of a list that runs.
std::string message;

void end_quilt() {
  if (!quilt) return;
  stop_simulation(quilt->sim);
  discard_output_file(quilt->census);
  quilt.reset();
}

// The outcome's message follows whatever the page was already told.
int fail(Outcome outcome) {
  message += ending_message(Ending{outcome});
  return static_cast<int>(outcome);
}

int start(const char* action_text, const char* list_text, uint32_t width, uint32_t height, double density,
          const char* seed_text) {
  quilt->list_text = list_text;
  quilt->checked = check_arguments(action_text, quilt->list_text);
  const CheckedArguments& checked = quilt->checked;
  if (checked.outcome != Outcome::TABLE_WRITTEN) {
    message = ending_message(Ending{checked.outcome, checked.detail});
    return static_cast<int>(checked.outcome);
  }
  message = checked.warnings;
  quilt->items = rule_items(quilt->list_text);
  const auto rule_count = static_cast<unsigned>(checked.rules.size());
  Tiles start;
  if (!allocate_field(start, rule_count, width, height, true) ||
      !fill_soup(start, 0, 0, width, height, density, std::strtoull(seed_text, nullptr, 10)))
    return fail(Outcome::OUT_OF_MEMORY);
  if (!start_simulation(quilt->sim, std::move(start), checked.rules, checked.action, 1, true))
    return fail(Outcome::OUT_OF_MEMORY);
  quilt->history.rule_count = rule_count;
  quilt->history.cells = uint64_t{width} * height;
  record_census(quilt->history, 0, quilt->sim.counts);
  std::string error;
  if (!open_output_file(quilt->census, CENSUS_PATH, error) ||
      !write_census_header(quilt->census.out, quilt->items) ||
      !write_census_row(quilt->census.out, 0, quilt->sim.counts, rule_count))
    return fail(Outcome::WRITE_ERROR);
  quilt->pixels.assign(uint64_t{width} * height, 0);
  return 0;
}

enum Download { DOWNLOAD_RLE = 0, DOWNLOAD_RULE = 1, DOWNLOAD_CENSUS = 2, DOWNLOAD_CHART = 3 };

// The census is read where it is being written; every other download is
// written whole to DOWNLOAD_PATH. The path, or null on a write failure.
const char* write_download(Download what) {
  if (what == DOWNLOAD_CENSUS) {
    const OutputFile& census = quilt->census;
    if (!output_flush(quilt->census.out)) return nullptr;
    return (census.temporary.empty() ? census.path : census.temporary).c_str();
  }
  OutputFile file;
  std::string error;
  if (!open_output_file(file, DOWNLOAD_PATH, error)) return nullptr;
  const CheckedArguments& checked = quilt->checked;
  bool written = false;
  try {
    switch (what) {
      case DOWNLOAD_RLE: written = write_rle(file.out, current_field(quilt->sim), RULE_NAME); break;
      case DOWNLOAD_RULE:
        written = write_golly_rule(file.out, checked.rules, checked.action, quilt->list_text, RULE_NAME);
        break;
      case DOWNLOAD_CHART: written = write_census_plot(file.out, quilt->history, quilt->items); break;
      case DOWNLOAD_CENSUS: break;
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
// --density D --seed S` starts it; the page has checked the sizes, the
// density and the seed's digits. 0 when it runs, else the outcome's status,
// with its message in quilt_message().
EMSCRIPTEN_KEEPALIVE int quilt_start(const char* action_text, const char* list_text, uint32_t width,
                                     uint32_t height, double density, const char* seed_text) {
  // The in-memory file system starts with a mask that leaves a new file no
  // permissions, so that the page could not read what was written.
  umask(022);
  end_quilt();
  message.clear();
  try {
    quilt = std::make_unique<PageQuilt>();
    const int status = start(action_text, list_text, width, height, density, seed_text);
    if (status != 0) end_quilt();
    return status;
  } catch (const std::bad_alloc&) {
    end_quilt();
    message = ending_message(Ending{Outcome::OUT_OF_MEMORY});
    return static_cast<int>(Outcome::OUT_OF_MEMORY);
  }
}

EMSCRIPTEN_KEEPALIVE const char* quilt_message() { return message.c_str(); }

// Up to `generations` more, each recorded in the census; 0 when all ran,
// else the outcome's status, with its message in quilt_message().
EMSCRIPTEN_KEEPALIVE int quilt_advance(uint32_t generations) {
  if (!quilt) return static_cast<int>(Outcome::USAGE);
  const auto rule_count = static_cast<unsigned>(quilt->checked.rules.size());
  message.clear();
  try {
    for (uint32_t g = 0; g < generations; ++g) {
      if (!advance(quilt->sim)) return fail(Outcome::OUT_OF_MEMORY);
      const uint64_t generation = quilt->sim.generation;
      if (!write_census_row(quilt->census.out, generation, quilt->sim.counts, rule_count))
        return fail(Outcome::WRITE_ERROR);
      record_census(quilt->history, generation, quilt->sim.counts);
    }
  } catch (const std::bad_alloc&) {
    return fail(Outcome::OUT_OF_MEMORY);
  }
  return 0;
}

// The generation as a double, exact to 2^53.
EMSCRIPTEN_KEEPALIVE double quilt_generation() { return quilt ? static_cast<double>(quilt->sim.generation) : 0; }

EMSCRIPTEN_KEEPALIVE double quilt_count(unsigned state) {
  return quilt && state < MAX_STATES ? static_cast<double>(quilt->sim.counts.counts[state]) : 0;
}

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
  const Tiles& field = current_field(quilt->sim);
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
// SVG) and gives the path it is at, or null, with the message in
// quilt_message(), when it could not be written.
EMSCRIPTEN_KEEPALIVE const char* quilt_export(int what) {
  if (!quilt) return nullptr;
  message.clear();
  try {
    if (const char* path = write_download(static_cast<Download>(what))) return path;
    fail(Outcome::WRITE_ERROR);
  } catch (const std::bad_alloc&) {
    fail(Outcome::OUT_OF_MEMORY);
  }
  return nullptr;
}

}  // extern "C"
