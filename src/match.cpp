#include "match.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "census.h"
#include "cores.h"
#include "input_file.h"
#include "memory.h"
#include "output_file.h"
#include "soup.h"
#include "step.h"
#include "tally.h"

namespace {

// The most soups one run holds, with their results, in a few GiB; more are
// split by seed over runs.
constexpr uint64_t MAX_SOUPS = 100000000;

Ending failure(Outcome outcome, const std::string& message) {
  return Ending{outcome, "cellquilt-match: " + message + "\n"};
}

double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What every soup of the run shares, read by every thread and written by
// none while the soups run.
struct Job {
  MatchSettings settings;
  RuleList rules;
  CollisionAction action;
  std::vector<std::pair<unsigned, unsigned>> pairs;  // items from 1; one {0, 0} in melee
  uint64_t first_seed = 0;
  uint64_t seeds = 0;
  unsigned soup_threads = 1;
};

// The soups' shared progress: the next soup to take, soups done, and
// whether one has failed, which stops the others.
struct Pool {
  const Job* job = nullptr;
  std::vector<SoupResult>* results = nullptr;
  // Where there are processors enough, each thread of soups keeps to its
  // own share of them: its soups' planes stay in their caches, and a soup
  // on several threads pins those within the share, where two soups
  // would otherwise pin theirs to the same first processors.
  std::vector<std::vector<unsigned>> shares;
  alignas(64) std::atomic<uint64_t> next{0};
  alignas(64) std::atomic<uint64_t> done{0};
  std::atomic<bool> failed{false};
};

// The leader by the final counts, as cellquilt-run names it.
unsigned leader_of(const StateCounts& counts, unsigned rule_count) {
  unsigned leader = 0, tied = 0;
  for (unsigned s = 1; s <= rule_count; ++s) {
    if (counts.counts[s] == 0) continue;
    if (leader == 0 || counts.counts[s] > counts.counts[leader]) {
      leader = s;
      tied = 1;
    } else if (counts.counts[s] == counts.counts[leader]) {
      ++tied;
    }
  }
  return tied > 1 ? LEADER_TIE : leader;
}

// Deaths and the decision as of the census of generation g. Rules here
// never give birth on 0, so a rule with no cell stays without one: its
// first empty generation is its death, and the first generation with at
// most one live rule decides the soup for good.
bool note_generation(SoupResult& result, const StateCounts& counts, unsigned rule_count, uint64_t g) {
  unsigned alive = 0;
  for (unsigned s = 1; s <= rule_count; ++s) {
    if (counts.counts[s] == 0 && result.died[s - 1] == NEVER) result.died[s - 1] = g;
    alive += counts.counts[s] != 0;
  }
  if (alive <= 1 && result.decided_at == NEVER) result.decided_at = g;
  return result.decided_at != NEVER;
}

// The soup of `index`, of pair index / seeds and seed first + index % seeds:
// the field cellquilt-run starts from for that seed, run the same way.
bool run_soup(const Job& job, uint64_t index, SoupResult& result) {
  const MatchSettings& s = job.settings;
  const auto [left, right] = job.pairs[index / job.seeds];
  const RuleList rules = left ? RuleList{job.rules[left - 1], job.rules[right - 1]} : job.rules;
  const auto rule_count = static_cast<unsigned>(rules.size());
  result.left = left;
  result.right = right;
  result.seed = job.first_seed + index % job.seeds;
  std::fill(std::begin(result.died), std::end(result.died), NEVER);
  Tiles start;
  if (!allocate_field(start, rule_count, s.torus_width, s.torus_height, true)) return false;
  // Golly centres a pattern on a torus larger than the pattern, and so
  // does cellquilt-run its soup.
  if (!fill_soup(start, s.torus_width / 2 - s.soup_width / 2, s.torus_height / 2 - s.soup_height / 2, s.soup_width,
                 s.soup_height, s.density, result.seed))
    return false;
  Simulation sim;
  if (!start_simulation(sim, std::move(start), rules, job.action, job.soup_threads, true)) return false;
  bool decided = note_generation(result, sim.counts, rule_count, 0);
  uint64_t g = 0;
  while (g < s.generations && !(decided && s.until_decided)) {
    // A settled field changes no rule's life: its counts are final, or
    // alternate between two generations' whose live rules are the same.
    if (settled_period(sim) != 0) {
      skip_generations(sim, s.generations - g);
      g = s.generations;
      break;
    }
    if (!advance(sim)) {
      stop_simulation(sim);
      return false;
    }
    decided = note_generation(result, sim.counts, rule_count, ++g);
  }
  stop_simulation(sim);
  result.generations = g;
  result.counts = sim.counts;
  const unsigned leader = leader_of(sim.counts, rule_count);
  result.leader = leader == 0 || leader == LEADER_TIE || !left ? leader : leader == 1 ? left : right;
  return true;
}

void soup_worker(Pool* pool, unsigned k) {
  // Sets the thread's processors to its share, as it sets a pinned
  // thread's back to all.
  if (!pool->shares.empty()) unpin_this_thread(pool->shares[k]);
  const uint64_t total = pool->results->size();
  try {
    for (;;) {
      const uint64_t index = pool->next.fetch_add(1, std::memory_order_relaxed);
      if (index >= total || pool->failed.load(std::memory_order_relaxed)) break;
      if (!run_soup(*pool->job, index, (*pool->results)[index])) {
        pool->failed.store(true);
        break;
      }
      pool->done.fetch_add(1, std::memory_order_release);
    }
  } catch (const std::bad_alloc&) {
    pool->failed.store(true);
  }
}

void show_progress(const Pool& pool, uint64_t total, double start, bool& shown) {
  const double elapsed = seconds_now() - start;
  const uint64_t done = pool.done.load(std::memory_order_acquire);
  if (elapsed < 0.5) return;
  const double rate = static_cast<double>(done) / elapsed;
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
  std::fprintf(stderr, "\rsoup %" PRIu64 "/%" PRIu64 "  %.1f soups/s  %.1f s left\033[K", done, total, rate, left);
  shown = true;
}

// Every soup, on `threads` threads of soups; false when one could not get
// its memory.
bool run_soups(const Job& job, std::vector<SoupResult>& results, unsigned threads) {
  Pool pool;
  pool.job = &job;
  pool.results = &results;
  const std::vector<unsigned> cpus = usable_cpus();
  if (threads > 1 && uint64_t{threads} * job.soup_threads <= cpus.size()) {
    pool.shares.resize(threads);
    for (unsigned k = 0; k < threads; ++k)
      pool.shares[k].assign(cpus.begin() + k * job.soup_threads, cpus.begin() + (k + 1) * job.soup_threads);
  }
  // Reserved first, so that no thread is running when this fails, and no
  // running thread's handle moves.
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned k = 0; k < threads; ++k) {
    // A thread that cannot start, or whose state cannot be had, means
    // fewer threads.
    try {
      workers.emplace_back(soup_worker, &pool, k);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  if (workers.empty()) soup_worker(&pool, 0);
  const double start = seconds_now();
  bool shown = false;
  if (isatty(STDERR_FILENO)) {
    while (pool.done.load(std::memory_order_acquire) < results.size() && !pool.failed.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      show_progress(pool, results.size(), start, shown);
    }
  }
  for (std::thread& t : workers) t.join();
  if (shown) std::fputs("\r\033[K", stderr);
  return !pool.failed.load();
}

std::string shown_name(const std::string& path) { return path == "-" ? "standard output" : path; }

struct Outputs {
  std::optional<OutputFile> results;
  std::optional<OutputFile> summary;
  std::optional<OutputFile> plot;
};

void discard_all(Outputs& outputs) {
  for (auto* file : {&outputs.results, &outputs.summary, &outputs.plot})
    if (*file) discard_output_file(**file);
}

std::optional<Ending> open_outputs(Outputs& outputs, const MatchOptions& options) {
  for (auto [file, path] : {std::pair{&outputs.results, &options.results_path},
                            std::pair{&outputs.summary, &options.summary_path},
                            std::pair{&outputs.plot, &options.plot_path}}) {
    if (path->empty()) continue;
    file->emplace();
    std::string error;
    if (!open_output_file(**file, *path, error)) {
      file->reset();
      discard_all(outputs);
      return failure(Outcome::WRITE_ERROR, shown_name(*path) + ": " + error);
    }
  }
  return std::nullopt;
}

Ending write_failed(const OutputFile& file) {
  return failure(Outcome::WRITE_ERROR, shown_name(file.path) + ": " + std::strerror(errno ? errno : EIO));
}

// Every output from the rows, complete before any is renamed into place,
// then the summary on standard error.
Ending write_outputs(Outputs& outputs, const std::vector<SoupResult>& rows, const MatchSettings& settings,
                     const std::string& opening) {
  const Tally tally = tally_rows(rows, settings);
  if (outputs.results) {
    if (!output_text(outputs.results->out, results_header(settings))) return write_failed(*outputs.results);
    for (const SoupResult& row : rows)
      if (!write_result_row(outputs.results->out, row, settings)) return write_failed(*outputs.results);
  }
  if (outputs.summary && !write_summary_csv(outputs.summary->out, tally, settings)) return write_failed(*outputs.summary);
  if (outputs.plot && !write_summary_plot(outputs.plot->out, tally, settings)) return write_failed(*outputs.plot);
  OutputFile* const files[] = {outputs.results ? &*outputs.results : nullptr,
                               outputs.summary ? &*outputs.summary : nullptr, outputs.plot ? &*outputs.plot : nullptr};
  for (OutputFile* file : files)
    if (file && !output_flush(file->out)) return write_failed(*file);
  for (OutputFile* file : files)
    if (file && !commit_output_file(*file)) return write_failed(*file);
  const std::string text = opening + summary_text(tally, settings);
  std::fputs(text.c_str(), stderr);
  return Ending{Outcome::TABLE_WRITTEN};
}

// The rows of every file, in the order of a single run; a refusal names
// the file and the line.
std::optional<Ending> read_tally(const std::vector<std::string>& paths, MatchSettings& settings,
                                 std::vector<SoupResult>& rows) {
  struct Origin {
    size_t file;
    uint64_t line;
  };
  std::vector<std::pair<SoupResult, Origin>> all;
  std::string first_header;
  for (size_t f = 0; f < paths.size(); ++f) {
    const std::string& path = paths[f];
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    const bool read_ok = fd >= 0 && read_all(fd, text);
    const int error = errno;
    if (fd >= 0) close(fd);
    const std::string shown = path == "-" ? "standard input" : path;
    if (!read_ok) return failure(Outcome::UNREADABLE_PATTERN, shown + ": " + std::strerror(error));
    ResultsFile file;
    std::string why;
    if (!read_results(text, file, why)) return failure(Outcome::BAD_PATTERN, shown + ":" + why);
    if (f == 0) {
      first_header = file.header;
      settings = file.settings;
    } else if (file.header != first_header) {
      size_t line = 0;
      for (size_t at = 0; at < std::min(file.header.size(), first_header.size()) &&
                          file.header[at] == first_header[at]; ++at)
        line += file.header[at] == '\n';
      return failure(Outcome::BAD_PATTERN, shown + ":" + std::to_string(line + 1) + ": settings differ from those of " +
                                               (paths[0] == "-" ? "standard input" : paths[0]));
    }
    for (size_t k = 0; k < file.rows.size(); ++k) all.push_back({file.rows[k], Origin{f, file.lines[k]}});
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return comes_before(a.first, b.first); });
  for (size_t k = 1; k < all.size(); ++k) {
    const SoupResult &a = all[k - 1].first, &b = all[k].first;
    if (comes_before(a, b)) continue;
    const auto shown = [&paths](const Origin& o) {
      return (paths[o.file] == "-" ? std::string("standard input") : paths[o.file]) + ":" + std::to_string(o.line);
    };
    const std::string pair = settings.pairs ? " of pair " + std::to_string(b.left) + "-" + std::to_string(b.right) : "";
    return failure(Outcome::BAD_PATTERN, shown(all[k].second) + ": seed " + std::to_string(b.seed) + pair +
                                             " appears again (first at " + shown(all[k - 1].second) + ")");
  }
  rows.reserve(all.size());
  for (const auto& [row, origin] : all) rows.push_back(row);
  return std::nullopt;
}

std::string size_text(uint64_t width, uint64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

Ending run_or_tally(const MatchOptions& options, Outputs& outputs) {
  if (options.tally) {
    MatchSettings settings;
    std::vector<SoupResult> rows;
    if (auto refused = read_tally(options.tally_paths, settings, rows)) return *refused;
    if (auto refused = open_outputs(outputs, options)) return *refused;
    const std::string opening = "cellquilt-match: " + std::to_string(rows.size()) + " soups from " +
                                std::to_string(options.tally_paths.size()) + " results files\n";
    return write_outputs(outputs, rows, settings, opening);
  }
  const CheckedArguments checked = check_rules_and_action(options.action_text.c_str(), options.list_text);
  if (checked.outcome != Outcome::TABLE_WRITTEN) return Ending{checked.outcome, checked.detail};
  Job job;
  MatchSettings& s = job.settings;
  s.list_text = options.list_text;
  s.items = rule_items(options.list_text);
  s.action = static_cast<unsigned>(checked.action);
  s.soup_width = options.soup_width;
  s.soup_height = options.soup_height;
  s.torus_width = options.torus_given ? options.torus_width : options.soup_width;
  s.torus_height = options.torus_given ? options.torus_height : options.soup_height;
  s.density = options.density;
  s.generations = options.generations;
  s.pairs = options.pairs;
  s.until_decided = options.until_decided;
  if (s.soup_width > s.torus_width || s.soup_height > s.torus_height)
    return failure(Outcome::BAD_OPTION, "the " + size_text(s.soup_width, s.soup_height) + " soup does not fit the " +
                                            size_text(s.torus_width, s.torus_height) + " torus");
  if (options.list_text.find_first_of("\r\n") != std::string::npos)
    return failure(Outcome::BAD_OPTION, "a rules list holding a line break cannot head a results file");
  job.rules = checked.rules;
  job.action = checked.action;
  const auto items = static_cast<unsigned>(s.items.size());
  if (s.pairs) {
    if (items < 2) return failure(Outcome::BAD_OPTION, "--pairs needs a list of two rules or more");
    for (unsigned i = 1; i <= items; ++i)
      for (unsigned j = 1; j <= items; ++j)
        if (i != j) job.pairs.push_back({i, j});
  } else {
    job.pairs.push_back({0, 0});
  }
  job.first_seed = options.first_seed;
  job.seeds = options.last_seed - options.first_seed + 1;
  if (job.seeds == 0 || job.seeds > MAX_SOUPS / job.pairs.size())
    return failure(Outcome::BAD_OPTION, "--seeds: more than " + std::to_string(MAX_SOUPS) +
                                            " soups in one run; split the seeds over several runs");
  std::vector<SoupResult> rows(job.seeds * job.pairs.size());
  const unsigned cores = options.threads ? options.threads : usable_cores();
  const auto threads = static_cast<unsigned>(std::min<uint64_t>(cores, rows.size()));
  // Only when soups are fewer than cores does a soup get more than one.
  job.soup_threads = std::max(1u, cores / threads);
  const unsigned soup_rules = s.pairs ? 2 : items;
  const uint64_t one = torus_bytes(soup_rules, s.torus_width, s.torus_height) +
                       torus_tiles(s.torus_width, s.torus_height) * STEP_TILE_BYTES;
  if (one > memory_available() / threads)
    return failure(Outcome::FIELD_TOO_LARGE, std::to_string(threads) + " soups at once, each a " +
                                                 size_text(s.torus_width, s.torus_height) + " field of " +
                                                 std::to_string(soup_rules) + " rules, need " +
                                                 bytes_text(one * threads) + ", more than the " +
                                                 bytes_text(memory_available()) + " this process may have");
  if (auto refused = open_outputs(outputs, options)) return *refused;
  const double start = seconds_now();
  if (!run_soups(job, rows, threads)) return Ending{Outcome::OUT_OF_MEMORY};
  const double seconds = seconds_now() - start;
  char opening[256];
  std::snprintf(opening, sizeof opening,
                "cellquilt-match: %zu soups of %s on a %s torus at density %g, %" PRIu64
                " generations, action %u, in %.2f s, %.1f soups/s\n",
                rows.size(), size_text(s.soup_width, s.soup_height).c_str(),
                size_text(s.torus_width, s.torus_height).c_str(), s.density, s.generations, s.action, seconds,
                seconds > 0 ? static_cast<double>(rows.size()) / seconds : 0.0);
  return write_outputs(outputs, rows, s, opening);
}

}  // namespace

Ending run_match(const MatchOptions& options) {
  Outputs outputs;
  Ending ending{Outcome::OUT_OF_MEMORY};
  try {
    ending = run_or_tally(options, outputs);
  } catch (const std::bad_alloc&) {
    ending = Ending{Outcome::OUT_OF_MEMORY};
  }
  if (ending.outcome != Outcome::TABLE_WRITTEN) discard_all(outputs);
  return ending;
}
