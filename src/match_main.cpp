// cellquilt-match: its options and its one exit point.
#include <getopt.h>

#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "match.h"
#include "option_values.h"
#include "out_of_memory.h"
#include "output_file.h"

namespace {

// The defaults quoted here repeat the initial values in MatchOptions, so a change to one needs the
// same change to the other.
const std::string_view MATCH_USAGE =
    "USAGE: cellquilt-match [OPTIONS] COLLISION-ACTION RULES-LIST\n"
    "       cellquilt-match --tally [OPTIONS] RESULTS-FILE...\n"
    "       cellquilt-match --seeds 1-1000 --results results.csv 2 life,B36/S23,B3678/S34678\n"
    "       cellquilt-match --pairs --until-decided --plot matrix.svg 2 life,B36/S23,B3678/S34678\n"
    "Soups:   --soup WxH (default 256x256)  --density D (0 to 1, default 0.5)\n"
    "         --torus WxH (default: the soup's)  --generations N (default 1000)\n"
    "         --seeds A-B (default 1-100)  --pairs  --until-decided\n"
    "Run:     --threads N (default: the usable cores)\n"
    "Output:  --results FILE.csv  --summary FILE.csv  --plot FILE.svg  --help  --version\n";

// Codes start at 256, above every character value, so a long option cannot be mistaken for `h`,
// `:` or `?`, and `optopt >= 256` marks a long option.
enum OptionCode {
  SOUP = 256, DENSITY, TORUS, GENERATIONS, SEEDS, PAIRS, UNTIL_DECIDED, THREADS, RESULTS, SUMMARY, PLOT, TALLY,
  HELP, VERSION,
};

// The all-null last entry ends both getopt_long's search and the loop in long_name.
const option LONG_OPTIONS[] = {
    {"soup", required_argument, nullptr, SOUP},
    {"density", required_argument, nullptr, DENSITY},
    {"torus", required_argument, nullptr, TORUS},
    {"generations", required_argument, nullptr, GENERATIONS},
    {"seeds", required_argument, nullptr, SEEDS},
    {"pairs", no_argument, nullptr, PAIRS},
    {"until-decided", no_argument, nullptr, UNTIL_DECIDED},
    {"threads", required_argument, nullptr, THREADS},
    {"results", required_argument, nullptr, RESULTS},
    {"summary", required_argument, nullptr, SUMMARY},
    {"plot", required_argument, nullptr, PLOT},
    {"tally", no_argument, nullptr, TALLY},
    {"help", no_argument, nullptr, HELP},
    {"version", no_argument, nullptr, VERSION},
    {nullptr, 0, nullptr, 0},
};

// A, or A-B with A at most B.
bool read_seeds(const char* text, uint64_t& first, uint64_t& last) {
  const std::string s = text;
  // Split at the first dash: "3-7" gives 3 and 7, "7-3" fails the final comparison, and "5" alone
  // gives the range 5 to 5.
  const size_t dash = s.find('-');
  if (dash == std::string::npos) {
    last = first = 0;
    if (!read_number(text, 0, UINT64_MAX, first)) return false;
    last = first;
    return true;
  }
  return read_number(s.substr(0, dash).c_str(), 0, UINT64_MAX, first) &&
         read_number(s.substr(dash + 1).c_str(), 0, UINT64_MAX, last) && first <= last;
}

struct Parsed {
  MatchOptions options;
  // TABLE_WRITTEN stands for "nothing refused" here; match_options goes on to run_match only while
  // it is unchanged.
  Ending refusal{Outcome::TABLE_WRITTEN};  // when the options are sound
  bool help = false;
  bool version = false;
};

// The option as typed, dashes included, for messages; empty for a code the table does not hold.
std::string long_name(int code) {
  const option* o = LONG_OPTIONS;
  while (o->name && o->val != code) ++o;
  return o->name ? "--" + std::string(o->name) : "";
}

// Two outputs naming one file would overwrite each other; the first pair
// found, named by their options, or empty.
std::string shared_output(const MatchOptions& o) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--results", &o.results_path}, {"--summary", &o.summary_path}, {"--plot", &o.plot_path}};
  // Checks the pairs (0,1), (0,2), (1,2). An empty path is an output not asked for, so two of
  // those do not clash.
  for (size_t j = 1; j < 3; ++j)
    for (size_t i = 0; i < j; ++i)
      if (!outputs[i].second->empty() && !outputs[j].second->empty() &&
          same_output_file(*outputs[i].second, *outputs[j].second))
        return std::string(outputs[j].first) + " and " + outputs[i].first + " name one file";
  return "";
}

Parsed parse_options(int argc, char** argv) {
  Parsed parsed;
  MatchOptions& o = parsed.options;
  // Returns a copy of `parsed` holding the refusal, so a case can end the whole parse with one
  // return.
  const auto refuse = [&parsed](const std::string& message) {
    parsed.refusal = Ending{Outcome::BAD_OPTION, "cellquilt-match: " + message + "\n"};
    return parsed;
  };
  // Reads getopt's global `optarg`, so it has to be called before the next getopt_long call
  // replaces that value.
  const auto refuse_value = [&refuse](int code, const std::string& range) {
    return refuse(long_name(code) + ": '" + optarg + "' is not " + range);
  };
  // An empty path is refused because open_outputs takes it to mean that the output was not
  // requested.
  const auto read_path = [](std::string& path) {
    path = optarg;
    return !path.empty();
  };
  const std::string sides = "WxH with sides from 1 to " + std::to_string(MAX_SIDE);
  // Silences getopt's own messages; bad options are reported through `refuse` instead.
  opterr = 0;
  for (;;) {
    // The leading colon makes a missing value come back as ':' rather than '?', which keeps it
    // apart from an unknown option.
    const int given = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr);
    if (given == -1) break;
    const int code = given == 'h' ? HELP : given;
    uint64_t number = 0;
    switch (code) {
      case SOUP:
        if (!read_size(optarg, o.soup_width, o.soup_height)) return refuse_value(code, sides);
        break;
      case DENSITY:
        if (!read_density(optarg, o.density)) return refuse_value(code, "a number from 0 to 1");
        break;
      case TORUS:
        if (!read_size(optarg, o.torus_width, o.torus_height)) return refuse_value(code, sides);
        // Without this flag run_or_tally gives the torus the soup's size, whichever order the
        // options came in.
        o.torus_given = true;
        break;
      case GENERATIONS:
        // Zero is allowed: run_soup then takes its result from the starting field's census.
        if (!read_number(optarg, 0, UINT64_MAX, o.generations)) return refuse_value(code, "a number of 0 or more");
        break;
      case SEEDS:
        // The full range 0 to UINT64_MAX parses, but its seed count wraps to 0, which run_or_tally
        // refuses.
        if (!read_seeds(optarg, o.first_seed, o.last_seed))
          return refuse_value(code, "a seed or a range A-B of seeds from 0 to " + std::to_string(UINT64_MAX));
        break;
      case PAIRS: o.pairs = true; break;
      case UNTIL_DECIDED: o.until_decided = true; break;
      case THREADS:
        // Zero is refused because `threads` uses 0 for "every usable core"; the upper bound makes
        // the narrowing cast lossless.
        if (!read_number(optarg, 1, 1024, number)) return refuse_value(code, "a number from 1 to 1024");
        o.threads = static_cast<unsigned>(number);
        break;
      case RESULTS:
        if (!read_path(o.results_path)) return refuse_value(code, "a file name");
        break;
      case SUMMARY:
        if (!read_path(o.summary_path)) return refuse_value(code, "a file name");
        break;
      case PLOT:
        if (!read_path(o.plot_path)) return refuse_value(code, "a file name");
        break;
      case TALLY: o.tally = true; break;
      // Ends the parse at once: `--help --bogus` shows the help, while `--bogus --help` is
      // refused.
      case HELP: parsed.help = true; return parsed;
      case VERSION: parsed.version = true; return parsed;
      case ':': return refuse("option " + long_name(optopt) + " needs a value");
      default: {
        // A known long option given an unwanted value, such as `--pairs=3`, leaves its own code in
        // `optopt`.
        if (optopt >= 256) return refuse("option " + long_name(optopt) + " takes no value");
        const std::string element = argv[optind - 1];
        // `optopt` holds the character of an unknown short option and is 0 for an unknown long
        // one, whose element is then cut at '=': "--foo=3" is shown as "--foo".
        const std::string shown =
            optopt ? "-" + std::string(1, static_cast<char>(optopt)) : element.substr(0, element.find('='));
        return refuse("unknown option " + shown + " (see cellquilt-match --help)");
      }
    }
  }
  // Waits until the loop has ended, since the three paths may come in any order, and covers soup
  // runs and tallies alike.
  if (const std::string shared = shared_output(o); !shared.empty()) return refuse(shared);
  if (o.tally) {
    // The settings come from the files.
    for (int code : {SOUP, DENSITY, TORUS, GENERATIONS, SEEDS, PAIRS, UNTIL_DECIDED, THREADS}) {
      const std::string name = long_name(code);
      for (int k = 1; k < optind; ++k) {
        const std::string element = argv[k];
        if (element == name || element.rfind(name + "=", 0) == 0)
          return refuse("--tally takes its settings from the files, not " + name);
      }
    }
    if (optind == argc) return refuse("--tally needs one results file or more");
    // getopt_long treats a lone "-" as an operand, so it reaches this list, and read_tally takes
    // it as standard input.
    o.tally_paths.assign(argv + optind, argv + argc);
    return parsed;
  }
  // Exactly the action and the rules list must remain. Their contents are not examined here;
  // run_or_tally checks them before any output is opened.
  if (argc - optind != 2) {
    parsed.refusal = Ending{Outcome::USAGE};
    return parsed;
  }
  o.action_text = argv[optind];
  o.list_text = argv[optind + 1];
  return parsed;
}

Ending match_options(int argc, char** argv) {
  const Parsed parsed = parse_options(argc, argv);
  // Comes before the operand count matters: parse_options returns early for these two, with the
  // action and list still empty.
  if (parsed.help || parsed.version) return answer_help_or_version(parsed.help, MATCH_USAGE, "cellquilt-match");
  if (parsed.refusal.outcome != Outcome::TABLE_WRITTEN) return parsed.refusal;
  return run_match(parsed.options);
}

}  // namespace

int main(int argc, char** argv) {
  // A standard descriptor closed by the caller must not become an output
  // file.
  hold_standard_descriptors();
  // Asked before parsing, so that the strings and vectors built there are not begun when this
  // fails.
  if (!room_to_report_out_of_memory()) return report(Outcome::OUT_OF_MEMORY, MATCH_USAGE);
  Ending ending{Outcome::OUT_OF_MEMORY};
  // run_match turns its own allocation failures into an ending after discarding its outputs; this
  // handler also covers those during option parsing.
  try {
    ending = match_options(argc, argv);
  } catch (const std::bad_alloc&) {
    ending = Ending{Outcome::OUT_OF_MEMORY};
  }
  return report(ending, MATCH_USAGE);
}
