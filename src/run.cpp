#include "run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>

#include "animation.h"
#include "census.h"
#include "cores.h"
#include "step.h"
#include "golly_export.h"
#include "memory.h"
#include "output_file.h"
#include "picture.h"
#include "rle.h"
#include "soup.h"

namespace {

Ending failure(Outcome outcome, const std::string& message) {
  return Ending{outcome, "cellquilt-run: " + message + "\n"};
}

std::string size_text(uint64_t width, uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// On the plane, a tile's entry in the map of positions besides.
constexpr uint64_t TILE_ENTRY_BYTES = 48;
// The library, the buffers of the outputs and the step's scratch.
constexpr uint64_t FIXED_BYTES = uint64_t{16} << 20;

// The pattern, read as far as it is good: a file bad at its first byte
// is refused at once, however long it is.
std::optional<Ending> read_pattern(const std::string& path, unsigned rule_count, std::optional<RlePattern>& pattern) {
  const bool standard_input = path == "-";
  const std::string shown = standard_input ? "standard input" : path;
  const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(Outcome::UNREADABLE_PATTERN, path + ": " + std::strerror(errno));
  std::string error;
  int read_error = 0;
  pattern = read_rle(fd, rule_count, error, read_error);
  if (!standard_input) close(fd);
  if (read_error) return failure(Outcome::UNREADABLE_PATTERN, shown + ": " + std::strerror(read_error));
  if (!pattern) return failure(Outcome::BAD_PATTERN, shown + ": " + error);
  return std::nullopt;
}

double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// An output as messages name it.
std::string shown_name(const std::string& path) { return path == "-" ? "standard output" : path; }

// The outputs the options name, opened before the run so that a name that
// cannot be written is refused before any work.
struct Outputs {
  OutputFile pattern;
  std::optional<OutputFile> census;
  std::optional<OutputFile> png;
  std::optional<OutputFile> plot;
  std::optional<OutputFile> gif;
  Animation animation;
};

void discard_all(Outputs& outputs) {
  discard_output_file(outputs.pattern);
  abandon_animation(outputs.animation);
  for (auto* file : {&outputs.census, &outputs.png, &outputs.plot, &outputs.gif})
    if (*file) discard_output_file(**file);
}

std::optional<Ending> open_named(std::optional<OutputFile>& file, const std::string& path) {
  if (path.empty()) return std::nullopt;
  file.emplace();
  std::string error;
  if (!open_output_file(*file, path, error)) {
    file.reset();
    return failure(Outcome::WRITE_ERROR, path + ": " + error);
  }
  return std::nullopt;
}

std::optional<Ending> open_outputs(Outputs& outputs, const RunOptions& options) {
  std::string error;
  const std::string pattern_path = options.out_path.empty() ? "-" : options.out_path;
  if (!open_output_file(outputs.pattern, pattern_path, error))
    return failure(Outcome::WRITE_ERROR, shown_name(pattern_path) + ": " + error);
  for (auto [file, path] : {std::pair{&outputs.census, &options.census_path},
                            std::pair{&outputs.png, &options.png_path}, std::pair{&outputs.plot, &options.plot_path},
                            std::pair{&outputs.gif, &options.gif_path}}) {
    if (auto refused = open_named(*file, *path)) {
      discard_all(outputs);
      return refused;
    }
  }
  return std::nullopt;
}

Ending write_failed(const OutputFile& file) {
  return failure(Outcome::WRITE_ERROR, shown_name(file.path) + ": " + std::strerror(errno ? errno : EIO));
}



// The progress line, on a terminal only, at most a few times a second.
struct Progress {
  bool shown = false;
  bool on_terminal = false;
  double start = 0;
  double next_update = 0;
};

void show_progress(Progress& progress, uint64_t generation, uint64_t total) {
  const double now = seconds_now();
  if (!progress.on_terminal || now < progress.next_update) return;
  progress.next_update = now + 0.25;
  const double elapsed = now - progress.start;
  if (elapsed < 0.5) return;
  const double rate = static_cast<double>(generation) / elapsed;
  const double left = rate > 0 ? static_cast<double>(total - generation) / rate : 0;
  std::fprintf(stderr, "\rgeneration %" PRIu64 "/%" PRIu64 "  %.0f generations/s  %.1f s left\033[K", generation,
               total, rate, left);
  progress.shown = true;
}

void write_summary(const Tiles& field, const StateCounts& counts, const std::vector<std::string>& items,
                   uint64_t first, uint64_t generations, double seconds) {
  uint64_t live = 0;
  for (unsigned s = 1; s <= field.rule_count; ++s) live += counts.counts[s];
  const std::string where = field.torus ? "a " + size_text(field.width, field.height) + " torus" : "the plane";
  // A pattern that carried its generation goes on from it.
  const std::string from = first ? ", from generation " + std::to_string(first) + " to " +
                                       std::to_string(first + generations) + ","
                                 : "";
  std::fprintf(stderr, "cellquilt-run: %" PRIu64 " generations%s on %s in %.3f s, %.0f generations/s\n", generations,
               from.c_str(), where.c_str(), seconds, seconds > 0 ? static_cast<double>(generations) / seconds : 0.0);
  size_t name_width = 5;
  for (const std::string& item : items) name_width = std::max(name_width, item.size());
  unsigned leader = 0;
  for (unsigned s = 1; s <= field.rule_count; ++s) {
    const double share = live ? 100.0 * static_cast<double>(counts.counts[s]) / static_cast<double>(live) : 0.0;
    std::fprintf(stderr, "  %2u %-*s %12" PRIu64 " %6.2f%%\n", s, static_cast<int>(name_width), items[s - 1].c_str(),
                 counts.counts[s], share);
    if (counts.counts[s] > 0 && (leader == 0 || counts.counts[s] > counts.counts[leader])) leader = s;
  }
  if (field.torus)
    std::fprintf(stderr, "     %-*s %12" PRIu64 "\n", static_cast<int>(name_width), "empty", counts.counts[0]);
  unsigned tied = 0;
  for (unsigned s = 1; s <= field.rule_count; ++s) tied += leader && counts.counts[s] == counts.counts[leader];
  if (leader == 0)
    std::fprintf(stderr, "leader: none, no cell lives\n");
  else if (tied > 1)
    std::fprintf(stderr, "leader: a tie of %u rules at %" PRIu64 " cells\n", tied, counts.counts[leader]);
  else
    std::fprintf(stderr, "leader: rule %u, %s\n", leader, items[leader - 1].c_str());
}

// The generations and every output, once the outputs are open. The caller
// stops the threads and, on any failure, discards the outputs.
// `place` is where the field's cell (0, 0) lies in the pattern's own
// coordinates, and the generation the run starts from.
Ending run_and_write(Simulation& sim, Tiles&& start, Outputs& outputs, const RunOptions& options,
                     const CheckedArguments& checked, const std::vector<std::string>& items, const RlePlace& place,
                     const FrameBox& frames) {
  const uint64_t first = place.generation;
  const auto rule_count = static_cast<unsigned>(checked.rules.size());
  const bool keep_census = outputs.census || outputs.plot;
  CensusHistory history;
  history.rule_count = rule_count;
  history.cells = start.torus ? uint64_t{start.width} * start.height : 0;
  const unsigned threads = options.threads ? options.threads : usable_cores();
  // Generation 0's frame, from the field before the simulation takes it.
  if (outputs.gif && (!start_animation(outputs.animation, outputs.gif->out, frames, options.scale, rule_count) ||
                      !add_frame(outputs.animation, start)))
    return write_failed(*outputs.gif);
  if (!start_simulation(sim, std::move(start), checked.rules, checked.action, threads, keep_census))
    return Ending{Outcome::OUT_OF_MEMORY};

  if (outputs.census && (!write_census_header(outputs.census->out, items) ||
                         !write_census_row(outputs.census->out, first, sim.counts, rule_count)))
    return write_failed(*outputs.census);
  if (keep_census) record_census(history, first, sim.counts);

  Progress progress;
  progress.on_terminal = isatty(STDERR_FILENO) != 0;
  progress.start = seconds_now();
  bool grown = true;
  for (uint64_t g = 1; g <= options.generations; ++g) {
    // A field that no longer changes, or only repeats two generations, is
    // taken to its end at once unless generations along the way are written.
    if (!keep_census && !outputs.gif && settled_period(sim) != 0) {
      skip_generations(sim, options.generations - g + 1);
      break;
    }
    if (!(grown = advance(sim))) break;
    if (outputs.census && !write_census_row(outputs.census->out, first + g, sim.counts, rule_count))
      return write_failed(*outputs.census);
    if (keep_census) record_census(history, first + g, sim.counts);
    // A frame every K generations, and the last whatever K.
    if (outputs.gif && (g % options.every == 0 || g == options.generations) &&
        !add_frame(outputs.animation, current_field(sim)))
      return write_failed(*outputs.gif);
    show_progress(progress, g, options.generations);
  }
  const double seconds = seconds_now() - progress.start;
  stop_simulation(sim);
  if (progress.shown) std::fputs("\r\033[K", stderr);
  if (!grown) return Ending{Outcome::OUT_OF_MEMORY};

  const Tiles& field = current_field(sim);
  const RleSource source{static_cast<unsigned>(checked.action), options.list_text, options.pattern_path.empty(),
                         options.soup_width, options.soup_height, options.density, options.seed};
  if (!write_rle(outputs.pattern.out, field, options.rule_name,
                 RlePlace{place.x, place.y, first + options.generations},
                 rle_comments(source, first + options.generations)) ||
      (options.embed_rule && !write_golly_rule(outputs.pattern.out, checked.rules, checked.action,
                                               options.list_text, options.rule_name)))
    return write_failed(outputs.pattern);
  if (outputs.png) {
    const PictureSize size = picture_size(field, options.scale);
    if (std::max(size.width, size.height) > PNG_MAX_SIDE) {
      return failure(Outcome::BAD_OPTION, "--png: the final " + size_text(size.width, size.height) +
                                              " pixels are beyond the largest side of a PNG");
    }
    if (!write_png(outputs.png->out, field, options.scale)) return write_failed(*outputs.png);
  }
  if (outputs.plot && !write_census_plot(outputs.plot->out, history, items)) return write_failed(*outputs.plot);
  if (outputs.gif && !end_animation(outputs.animation)) return write_failed(*outputs.gif);

  // Every output is complete before any is renamed into place.
  OutputFile* const files[] = {outputs.census ? &*outputs.census : nullptr, outputs.png ? &*outputs.png : nullptr,
                               outputs.plot ? &*outputs.plot : nullptr, outputs.gif ? &*outputs.gif : nullptr,
                               &outputs.pattern};
  for (OutputFile* file : files)
    if (file && !output_flush(file->out)) return write_failed(*file);
  for (OutputFile* file : files)
    if (file && !commit_output_file(*file)) return write_failed(*file);
  write_summary(field, keep_census ? sim.counts : count_states(field), items, first, options.generations, seconds);
  return Ending{Outcome::TABLE_WRITTEN};
}

// The rule name of the RLE: the one given, or for a quilt of one rule that
// rule as Golly writes it, which Golly opens without a rule file (the count
// 9, which no cell has, left out, as Golly takes none), or Quilt. A name
// that carries a rule file must be a file name; otherwise a quilt of one
// rule may also be named by its own rule.
std::optional<std::string> rle_rule_name(const RunOptions& options, const RuleList& rules) {
  constexpr uint32_t COUNTS = (1u << 9) - 1;
  const std::string own =
      rules.size() == 1 ? bs_notation(Rule{rules[0].birth_mask & COUNTS, rules[0].survival_mask & COUNTS}) : "";
  if (options.rule_name.empty()) return own.empty() || options.embed_rule ? "Quilt" : own;
  if (valid_rule_name(options.rule_name) || (!options.embed_rule && options.rule_name == own))
    return options.rule_name;
  return std::nullopt;
}

}  // namespace

Ending run_quilt(const RunOptions& given) {
  const CheckedArguments checked = check_rules_and_action(given.action_text.c_str(), given.list_text);
  if (checked.outcome != Outcome::TABLE_WRITTEN) return Ending{checked.outcome, checked.detail};
  RunOptions options = given;
  const std::optional<std::string> rule_name = rle_rule_name(options, checked.rules);
  if (!rule_name) return Ending{Outcome::BAD_RULE_NAME};
  options.rule_name = *rule_name;
  if (!options.png_path.empty() && !png_supported())
    return failure(Outcome::NO_PNG_SUPPORT, "--png: this build has no libpng");
  if (!options.gif_path.empty() && !gif_supported())
    return failure(Outcome::NO_PNG_SUPPORT, "--gif: this build has no giflib");
  const auto rule_count = static_cast<unsigned>(checked.rules.size());
  const std::vector<std::string> items = rule_items(options.list_text);

  // The starting pattern and the universe it runs in.
  std::optional<RlePattern> pattern;
  uint32_t pattern_width = options.soup_width, pattern_height = options.soup_height;
  bool torus = !options.plane;
  uint32_t width = options.torus_given ? options.torus_width : options.soup_width;
  uint32_t height = options.torus_given ? options.torus_height : options.soup_height;
  if (!options.pattern_path.empty()) {
    if (auto refused = read_pattern(options.pattern_path, rule_count, pattern)) return *refused;
    if (pattern->generation > UINT64_MAX - options.generations)
      return failure(Outcome::BAD_OPTION, "--generations: " + std::to_string(options.generations) +
                                              " generations after the pattern's generation " +
                                              std::to_string(pattern->generation) + " pass " +
                                              std::to_string(UINT64_MAX));
    pattern_width = std::max(pattern->width, pattern->extent_width);
    pattern_height = std::max(pattern->height, pattern->extent_height);
    if (!options.torus_given) {
      // Golly runs a pattern whose rule has no torus suffix on the plane.
      torus = torus && pattern->torus;
      width = pattern->torus_width;
      height = pattern->torus_height;
    }
  }
  if (torus && (pattern_width > width || pattern_height > height)) {
    return failure(pattern ? Outcome::BAD_PATTERN : Outcome::BAD_OPTION,
                   "the " + size_text(pattern_width, pattern_height) + (pattern ? " pattern" : " soup") +
                       " does not fit the " + size_text(width, height) + " torus");
  }
  // A torus's picture is the whole torus, known before the run.
  if (!options.png_path.empty() && torus &&
      std::max(width, height) * uint64_t{options.scale} > PNG_MAX_SIDE)
    return failure(Outcome::BAD_OPTION, "--png: a " + size_text(width, height) + " torus at scale " +
                                            std::to_string(options.scale) + " is beyond the largest side of a PNG");
  // Refused before any work when even the tiles that hold the starting
  // cells, and what goes with them, cannot be had.
  const unsigned threads = options.threads ? options.threads : usable_cores();
  const uint64_t available = memory_available(threads);
  const uint64_t fixed = FIXED_BYTES;
  if (torus) {
    const uint64_t needed =
        torus_bytes(rule_count, width, height) + torus_tiles(width, height) * STEP_TILE_BYTES + fixed;
    if (needed > available)
      return failure(Outcome::FIELD_TOO_LARGE, "a " + size_text(width, height) + " field of " +
                                                   std::to_string(rule_count) + " rules needs " + bytes_text(needed) +
                                                   " for two generations, more than the " + bytes_text(available) +
                                                   " this process may have");
  } else {
    // A soup's tiles: those of its box, or as many as it has live cells
    // where it has fewer.
    const uint64_t soup_tiles =
        std::min<uint64_t>((uint64_t{pattern_width} + TILE_WIDTH - 1) / TILE_WIDTH *
                               ((uint64_t{pattern_height} + TILE_ROWS - 1) / TILE_ROWS),
                           static_cast<uint64_t>(static_cast<double>(pattern_width) * pattern_height * options.density));
    const uint64_t tiles = pattern ? pattern_tiles(*pattern, 0, 0) : soup_tiles;
    const uint64_t needed =
        tiles * (tile_bytes(rule_count, TILE_ROWS) + STEP_TILE_BYTES + TILE_ENTRY_BYTES) + fixed;
    if (needed > available)
      return failure(Outcome::FIELD_TOO_LARGE, std::string(pattern ? "the pattern" : "the soup") + " takes " +
                                                   std::to_string(tiles) + " tiles of the plane, which with " +
                                                   std::to_string(rule_count) + (rule_count == 1 ? " rule" : " rules") +
                                                   " need " + bytes_text(needed) + ", more than the " +
                                                   bytes_text(available) + " this process may have");
  }

  Tiles start;
  if (!allocate_field(start, rule_count, width, height, torus)) return Ending{Outcome::OUT_OF_MEMORY};
  // Golly centres a pattern on a torus larger than the pattern.
  const uint32_t x0 = torus ? width / 2 - pattern_width / 2 : 0;
  const uint32_t y0 = torus ? height / 2 - pattern_height / 2 : 0;
  // On the plane, the pattern's cell (0, 0) is the field's, and its place
  // in Golly's coordinates is kept for the output.
  RlePlace place;
  if (pattern) {
    place.generation = pattern->generation;
    if (!torus) place = RlePlace{pattern->x, pattern->y, pattern->generation};
  }
  const bool painted = pattern ? paint_pattern(start, *pattern, x0, y0)
                               : fill_soup(start, x0, y0, pattern_width, pattern_height, options.density, options.seed);
  pattern.reset();
  if (!painted) return Ending{Outcome::OUT_OF_MEMORY};

  // The frames' box is fixed before the run, so that each frame is written
  // as its generation comes and none is kept.
  FrameBox frames;
  if (!options.gif_path.empty()) {
    if (options.gif_box_given && torus)
      return failure(Outcome::BAD_OPTION, "--gif-box: the frames of a torus are the whole torus");
    frames = options.gif_box_given ? FrameBox{options.gif_x - place.x, options.gif_y - place.y, options.gif_width,
                                              options.gif_height}
                                   : default_frame_box(start);
    if (std::max(frames.width, frames.height) * options.scale > GIF_MAX_SIDE)
      return failure(Outcome::BAD_OPTION, "--gif: frames of " + size_text(frames.width, frames.height) +
                                              " cells at scale " + std::to_string(options.scale) +
                                              " are beyond the largest side of a GIF, " +
                                              std::to_string(GIF_MAX_SIDE) + " pixels");
  }

  Outputs outputs;
  Simulation sim;
  Ending ending{Outcome::OUT_OF_MEMORY};
  try {
    const std::optional<Ending> refused = open_outputs(outputs, options);
    ending = refused ? *refused : run_and_write(sim, std::move(start), outputs, options, checked, items, place, frames);
  } catch (const std::bad_alloc&) {
    ending = Ending{Outcome::OUT_OF_MEMORY};
  }
  stop_simulation(sim);
  if (ending.outcome != Outcome::TABLE_WRITTEN) discard_all(outputs);
  return ending;
}
