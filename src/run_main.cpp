// cellquilt-run: its options and its one exit point.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "option_values.h"
#include "out_of_memory.h"
#include "output_file.h"
#include "run.h"

namespace {

// The limits and defaults quoted here are set elsewhere: the defaults in RunOptions, the ranges in
// parse_options. A change to either must be made here too.
const std::string_view RUN_USAGE =
    "USAGE: cellquilt-run [OPTIONS] COLLISION-ACTION RULES-LIST\n"
    "       cellquilt-run 2 life,B36/S23,B3678/S34678 --soup 512x512 --generations 1000 > after.rle\n"
    "       cellquilt-run --pattern start.rle --census census.csv --png field.png 0 life,seeds\n"
    "Start:  --pattern FILE (Golly RLE, - for standard input) | --soup WxH (default 256x256)\n"
    "        --density D (0 to 1, default 0.5)  --seed N (default 1)\n"
    "Grid:   --torus WxH (default: the pattern's :T size, or the soup's) | --plane\n"
    "Run:    --generations N (default 1000)  --threads N (default: the usable cores)\n"
    "Output: --out FILE (default standard output)  --rule-name NAME (default Quilt; one rule: B3/S23 form)\n"
    "        --embed-rule\n"
    "        --census FILE.csv  --plot FILE.svg  --png FILE.png  --scale K (1 to 64, default 1)\n"
    "        --gif FILE.gif  --every K (a frame every K generations, default 1)\n"
    "        --gif-box X,Y,WxH (on the plane; default generation 0's live box and 16 cells)\n"
    "        --help  --version\n";

// The codes start at 256, above the value of any letter, so getopt_long's results for the short
// options h and o cannot clash with them. The same gap lets parse_options tell by optopt >= 256
// that a long option is in question.
enum OptionCode {
  PATTERN = 256, SOUP, DENSITY, SEED, TORUS, PLANE, GENERATIONS, OUT, RULE_NAME, EMBED_RULE,
  CENSUS, PNG, SCALE, PLOT, GIF, EVERY, GIF_BOX, THREADS, HELP, VERSION,
};

// Each flag pointer is null, which makes getopt_long return the code itself. The closing entry
// with the null name ends the table for getopt_long and for the search in long_name.
const option LONG_OPTIONS[] = {
    {"pattern", required_argument, nullptr, PATTERN},
    {"soup", required_argument, nullptr, SOUP},
    {"density", required_argument, nullptr, DENSITY},
    {"seed", required_argument, nullptr, SEED},
    {"torus", required_argument, nullptr, TORUS},
    {"plane", no_argument, nullptr, PLANE},
    {"generations", required_argument, nullptr, GENERATIONS},
    {"out", required_argument, nullptr, OUT},
    {"rule-name", required_argument, nullptr, RULE_NAME},
    {"embed-rule", no_argument, nullptr, EMBED_RULE},
    {"census", required_argument, nullptr, CENSUS},
    {"png", required_argument, nullptr, PNG},
    {"scale", required_argument, nullptr, SCALE},
    {"plot", required_argument, nullptr, PLOT},
    {"gif", required_argument, nullptr, GIF},
    {"every", required_argument, nullptr, EVERY},
    {"gif-box", required_argument, nullptr, GIF_BOX},
    {"threads", required_argument, nullptr, THREADS},
    {"help", no_argument, nullptr, HELP},
    {"version", no_argument, nullptr, VERSION},
    {nullptr, 0, nullptr, 0},
};

// What parse_options hands to run_options. The options are checked and complete only when help and
// version are both false and the refusal still has its initial outcome; an early return leaves
// them half filled.
struct Parsed {
  RunOptions options;
  Ending refusal{Outcome::TABLE_WRITTEN};  // when the options are sound
  bool help = false;
  bool version = false;
};

Ending bad_option(const std::string& message) {
  return Ending{Outcome::BAD_OPTION, "cellquilt-run: " + message + "\n"};
}

// The full name of a long option, by its code.
std::string long_name(int code) {
  // The search stops at the closing entry for a code the table lacks, and the result is then
  // empty. A short option's letter must therefore be turned into its code first, or be handled by
  // the caller.
  const option* o = LONG_OPTIONS;
  while (o->name && o->val != code) ++o;
  return o->name ? "--" + std::string(o->name) : "";
}

// The farthest a corner of --gif-box may lie from 0,0: far beyond any
// pattern, and no sum of coordinates overflows.
constexpr uint64_t MAX_GIF_CORNER = uint64_t{1} << 40;

// A coordinate of --gif-box, with its sign.
bool read_coordinate(const std::string& text, int64_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  // The bool adds 0 or 1 to the pointer and so steps over the minus sign: "-5" is read as the
  // magnitude 5 and negated below. The bound keeps the cast and the negation within int64_t.
  if (!read_number(text.c_str() + negative, 0, MAX_GIF_CORNER, magnitude)) return false;
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// X,Y,WxH: the top-left cell and the size.
bool read_gif_box(const std::string& text, RunOptions& o) {
  // Without a first comma, second becomes npos as well, so the one test below covers both missing
  // commas. "-5,7,20x10" splits into "-5", "7" and "20x10".
  const size_t first = text.find(','), second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos) return false;
  // The parts are stored as they are read, so a bad later part leaves the earlier ones already
  // changed in the options; the caller must refuse on false.
  return read_coordinate(text.substr(0, first), o.gif_x) &&
         read_coordinate(text.substr(first + 1, second - first - 1), o.gif_y) &&
         read_size(text.c_str() + second + 1, o.gif_width, o.gif_height);
}

// Two outputs naming one file would overwrite or mix each other; the first
// pair found, named by their options, or empty.
std::string shared_output(const RunOptions& o) {
  struct Named {
    std::string option;
    std::string path;
  };
  // The pattern's output takes the first place whether or not --out was given, so the other
  // outputs are compared with standard output too.
  std::vector<Named> outputs = {o.out_path.empty() ? Named{"the pattern's standard output", "-"}
                                                   : Named{"--out", o.out_path}};
  // An empty path means that output was not asked for, and it takes no part in the comparison.
  for (auto [option, path] : {std::pair{"--census", &o.census_path}, std::pair{"--png", &o.png_path},
                              std::pair{"--plot", &o.plot_path}, std::pair{"--gif", &o.gif_path}})
    if (!path->empty()) outputs.push_back(Named{option, *path});
  // Each output is compared with those before it in the list, not in command line order. If
  // --census and --png share a file, the message names --png first, then --census.
  for (size_t j = 1; j < outputs.size(); ++j)
    for (size_t i = 0; i < j; ++i)
      if (same_output_file(outputs[i].path, outputs[j].path))
        return outputs[j].option + " and " + outputs[i].option + " name one file";
  return "";
}

// Reads the command line from left to right and stops at the first fault. Rules that involve two
// options wait until the loop is over, since options may come in any order, and a repeated
// option's last value stands.
Parsed parse_options(int argc, char** argv) {
  Parsed parsed;
  RunOptions& o = parsed.options;
  // Records the refusal and returns a copy of parsed, so that a case can refuse in a single return
  // statement.
  const auto refuse = [&parsed](const std::string& message) {
    parsed.refusal = bad_option(message);
    return parsed;
  };
  // A value the option cannot take, named by the option's full name.
  const auto refuse_value = [&refuse](int code, const std::string& range) {
    // Reads getopt's global optarg, so it serves only options that take a value. For --scale 65
    // the text is: --scale: '65' is not a number from 1 to 64.
    return refuse(long_name(code) + ": '" + optarg + "' is not " + range);
  };
  // An empty name would read as no file given at all.
  const auto read_path = [](std::string& path) {
    path = optarg;
    return !path.empty();
  };
  const std::string sides = "WxH with sides from 1 to " + std::to_string(MAX_SIDE);
  // Keeps getopt_long from printing its own messages; a refusal is reported once, through the
  // ending.
  opterr = 0;
  for (;;) {
    // The leading colon makes a missing value come back as ':' instead of '?', which gives it a
    // message of its own.
    const int given = getopt_long(argc, argv, ":ho:", LONG_OPTIONS, nullptr);
    if (given == -1) break;
    // Short letters become the long options' codes, so one case serves both spellings and a
    // refusal of -o names --out.
    const int code = given == 'o' ? OUT : given == 'h' ? HELP : given;
    uint64_t number = 0;
    switch (code) {
      case PATTERN:
        if (!read_path(o.pattern_path)) return refuse_value(code, "a file name");
        break;
      case SOUP:
        if (!read_size(optarg, o.soup_width, o.soup_height))
          return refuse_value(code, sides);
        // The size has a default, so it cannot show whether --soup was given; the check against
        // --pattern needs this flag.
        o.soup_given = true;
        break;
      case DENSITY:
        if (!read_density(optarg, o.density))
          return refuse_value(code, "a number from 0 to 1");
        break;
      case SEED:
        if (!read_number(optarg, 0, UINT64_MAX, o.seed))
          return refuse_value(code, "a number from 0 to " + std::to_string(UINT64_MAX));
        break;
      case TORUS:
        if (!read_size(optarg, o.torus_width, o.torus_height))
          return refuse_value(code, sides);
        o.torus_given = true;
        break;
      case PLANE: o.plane = true; break;
      case GENERATIONS:
        if (!read_number(optarg, 0, UINT64_MAX, o.generations))
          return refuse_value(code, "a number of 0 or more");
        break;
      case OUT:
        if (!read_path(o.out_path)) return refuse_value(code, "a file name");
        break;
      case RULE_NAME:
        // An empty name is a wrong name, not the default.
        o.rule_name = optarg;
        if (o.rule_name.empty()) o.rule_name = " ";
        break;
      case EMBED_RULE: o.embed_rule = true; break;
      case CENSUS:
        if (!read_path(o.census_path)) return refuse_value(code, "a file name");
        break;
      case PNG:
        if (!read_path(o.png_path)) return refuse_value(code, "a file name");
        break;
      case SCALE:
        // Read into 64 bits first; the upper bound of 64 makes the narrowing below lossless.
        if (!read_number(optarg, 1, 64, number))
          return refuse_value(code, "a number from 1 to 64");
        o.scale = static_cast<unsigned>(number);
        break;
      case PLOT:
        if (!read_path(o.plot_path)) return refuse_value(code, "a file name");
        break;
      case GIF:
        if (!read_path(o.gif_path)) return refuse_value(code, "a file name");
        break;
      case EVERY:
        if (!read_number(optarg, 1, UINT64_MAX, o.every))
          return refuse_value(code, "a number from 1 to " + std::to_string(UINT64_MAX));
        o.every_given = true;
        break;
      case GIF_BOX:
        if (!read_gif_box(optarg, o))
          return refuse_value(code, "X,Y,WxH with corners from -" + std::to_string(MAX_GIF_CORNER) + " to " +
                                        std::to_string(MAX_GIF_CORNER) + " and " + sides);
        o.gif_box_given = true;
        break;
      case THREADS:
        if (!read_number(optarg, 1, 1024, number))
          return refuse_value(code, "a number from 1 to 1024");
        o.threads = static_cast<unsigned>(number);
        break;
      // Returns at once, so nothing after it is judged: "--help --scale 0" gives the help, while
      // "--scale 0 --help" is refused.
      case HELP: parsed.help = true; return parsed;
      case VERSION: parsed.version = true; return parsed;
      // getopt_long has moved the options before the arguments it passed
      // over, so the option in question is known by its code alone, or is
      // the element just read.
      case ':': return refuse("option " + (optopt == 'o' ? std::string("-o") : long_name(optopt)) + " needs a value");
      default: {
        // A long option written with a value it does not take, as in --plane=1, leaves its code in
        // optopt.
        if (optopt >= 256) return refuse("option " + long_name(optopt) + " takes no value");
        const std::string element = argv[optind - 1];
        // For an unknown short option optopt holds its letter. For an unknown long one it is 0,
        // and the element is shown up to its equals sign: --bogus=3 appears as --bogus.
        const std::string shown =
            optopt ? "-" + std::string(1, static_cast<char>(optopt)) : element.substr(0, element.find('='));
        return refuse("unknown option " + shown + " (see cellquilt-run --help)");
      }
    }
  }
  if (!o.pattern_path.empty() && o.soup_given) return refuse("--pattern and --soup exclude each other");
  if (o.torus_given && o.plane) return refuse("--torus and --plane exclude each other");
  if (o.gif_path.empty() && (o.every_given || o.gif_box_given))
    return refuse(std::string(o.every_given ? "--every" : "--gif-box") + " needs --gif");
  if (const std::string shared = shared_output(o); !shared.empty()) return refuse(shared);
  // getopt_long has by now moved the options to the front, so the two arguments are what remains
  // from optind on.
  if (argc - optind != 2) {
    parsed.refusal = Ending{Outcome::USAGE};
    return parsed;
  }
  o.action_text = argv[optind];
  o.list_text = argv[optind + 1];
  return parsed;
}

// --help and --version answer on standard output; otherwise the run.
Ending run_options(int argc, char** argv) {
  // Help and version must be looked at before the refusal, which keeps its initial outcome when
  // parsing stopped for them.
  const Parsed parsed = parse_options(argc, argv);
  if (parsed.help || parsed.version) return answer_help_or_version(parsed.help, RUN_USAGE, "cellquilt-run");
  if (parsed.refusal.outcome != Outcome::TABLE_WRITTEN) return parsed.refusal;
  return run_quilt(parsed.options);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can open a file: a standard descriptor closed by the
  // caller must not become an output file, which the others would then
  // write into.
  hold_standard_descriptors();
  // Where no smaller way exists, an allocation that fails ends the run here;
  // every output file still being written is left unnamed.
  if (!room_to_report_out_of_memory()) return report(Outcome::OUT_OF_MEMORY, RUN_USAGE);
  Ending ending{Outcome::OUT_OF_MEMORY};
  try {
    ending = run_options(argc, argv);
  } catch (const std::bad_alloc&) {
    // By this point the unwinding has destroyed what run_options held, which gives memory back
    // before the report.
    ending = Ending{Outcome::OUT_OF_MEMORY};
  }
  return report(ending, RUN_USAGE);
}

