/*
 * Turns the per-soup results of a match into text and back, and sums them up as a table, as CSV
 * and as an SVG plot. results_header and write_result_row produce the form that read_results
 * parses; the reader rebuilds the settings from the first lines, makes their header again and
 * demands the same bytes, so the writing and reading sides have to change together. tally_rows
 * folds the rows into one Tally, which the summary functions read without changing. Rules are
 * numbered from 1 in rows, leaders and labels, while the arrays about them start at 0, hence the
 * many `k - 1`; in a soup's cell counts, state 0 is the empty cell.
 */
#include "tally.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "census.h"
#include "golly_export.h"
#include "option_values.h"

namespace {

std::string number_text(uint64_t value) { return std::to_string(value); }

// The density as the shortest text that reads back as the same double.
std::string density_text(double density) {
  char text[40];
  // 17 significant digits tell any two doubles apart, so the last round matches at the latest; 0.3
  // stops after one digit, 0.375 after three. read_results depends on this: a density it has read
  // must print as the same text again.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, density);
    if (std::strtod(text, nullptr) == density) break;
  }
  return text;
}

// How many rules share one soup: two in pairs mode however long the list is, otherwise the whole
// list. It fixes the number of died_ and cells_ columns, so the writer, the reader and the tally
// all take it from here.
unsigned soup_rule_count(const MatchSettings& settings) {
  return settings.pairs ? 2 : static_cast<unsigned>(settings.items.size());
}

// The two special values are tested before the number is printed; read_results maps the same two
// words back.
std::string leader_text(unsigned leader) {
  return leader == 0 ? "none" : leader == LEADER_TIE ? "tie" : std::to_string(leader);
}

// Keeps empty fields, so n separators give n + 1 fields: "7,,x" gives three, and an empty line
// gives one empty field. The fields are views into `line`, whose text must outlive them.
std::vector<std::string_view> split(std::string_view line, char at) {
  std::vector<std::string_view> fields;
  for (size_t begin = 0;;) {
    const size_t end = line.find(at, begin);
    fields.push_back(line.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return fields;
    begin = end + 1;
  }
}

bool read_field(std::string_view field, uint64_t low, uint64_t high, uint64_t& value) {
  // The copy ends the text where the field ends; the view's own data runs on into the separator
  // and the fields after it.
  return read_number(std::string(field).c_str(), low, high, value);
}

// The value of the setting line "# NAME: VALUE", or false.
bool setting_value(std::string_view line, std::string_view name, std::string& value) {
  // The blank after the colon belongs to the prefix, so "# soup: 64x64" yields "64x64". `value` is
  // left alone when the line does not match.
  const std::string prefix = "# " + std::string(name) + ": ";
  if (line.substr(0, prefix.size()) != prefix) return false;
  value = std::string(line.substr(prefix.size()));
  return true;
}

// Padded to six characters, so that "  5.0%" and "100.0%" line up in the text tables; the plots
// cut the blanks off again.
std::string percent(double rate) {
  char text[16];
  std::snprintf(text, sizeof text, "%5.1f%%", 100 * rate);
  return text;
}

// No soups gives 0 instead of a division of zero by zero.
double rate_of(uint64_t wins, uint64_t soups) {
  return soups ? static_cast<double>(wins) / static_cast<double>(soups) : 0.0;
}

// `share` is a running sum, not a mean: whoever prints it divides by `soups`.
void add_soup(RuleTally& tally, bool won, bool died, double share) {
  ++tally.soups;
  tally.wins += won;
  tally.died += died;
  tally.share += share;
}

// Items of a round robin from the best overall win rate down; equal rates
// by their place in the list.
std::vector<unsigned> ranking(const Tally& tally, unsigned items) {
  std::vector<unsigned> order;
  for (unsigned k = 1; k <= items; ++k) order.push_back(k);
  // For 3 wins of 4 against 5 of 8 the test is 3 * 8 = 24 > 5 * 4 = 20, so the first goes ahead.
  // The order starts as 1, 2, 3 and so on, and the stable sort keeps it among equal rates.
  std::stable_sort(order.begin(), order.end(), [&tally](unsigned a, unsigned b) {
    const RuleTally &x = tally.overall[a - 1], &y = tally.overall[b - 1];
    // wins_a / soups_a > wins_b / soups_b, exactly.
    return x.wins * y.soups > y.wins * x.soups;
  });
  return order;
}

// Appends one row of ten columns. `tally` is null for the rows that stand for no rule; their last
// two columns then stay empty, but their commas are still written.
void append_csv_row(std::string& csv, const std::string& rule, std::string_view item, const std::string& against,
                    uint64_t soups, uint64_t wins, const RuleTally* tally) {
  const Interval interval = wilson_interval(wins, soups);
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, ",%s,%" PRIu64 ",%" PRIu64 ",%.6f,%.6f,%.6f", against.c_str(), soups, wins,
                rate_of(wins, soups), interval.low, interval.high);
  csv += rule;
  csv += ',';
  // The item is free text from the rule list and goes through the CSV writer; the other columns
  // are numbers or fixed words.
  append_csv_field(csv, item);
  csv += numbers;
  if (tally) {
    std::snprintf(numbers, sizeof numbers, ",%.6f,%" PRIu64, tally->soups ? tally->share / static_cast<double>(tally->soups) : 0.0,
                  tally->died);
    csv += numbers;
  } else {
    csv += ",,";
  }
  csv += '\n';
}

std::string colour_text(unsigned state) {
  // Room for '#', six hex digits and the closing NUL.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", STATE_COLOURS[state][0], STATE_COLOURS[state][1],
                STATE_COLOURS[state][2]);
  return text;
}

std::string svg_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// `y` is the baseline of the text, which is why callers add 4 or 5 to centre a label on a line or
// a cell. `text` is written through append_xml_text, but `anchor` and `colour` go into their
// attributes as they are, so they must be plain values.
void append_label(std::string& svg, double x, double y, std::string_view anchor, std::string_view colour,
                  std::string_view text, unsigned size = 13) {
  svg += "<text x=\"" + svg_number(x) + "\" y=\"" + svg_number(y) + "\" text-anchor=\"" + std::string(anchor) +
         "\" fill=\"" + std::string(colour) + "\" font-size=\"" + std::to_string(size) + "\">";
  append_xml_text(svg, text);
  svg += "</text>\n";
}

constexpr std::string_view TEXT = "#d8d8e0";
constexpr std::string_view AXIS = "#a0a0b0";
// A generous width of a character of the title's sans-serif font, as no
// font metrics are at hand.
constexpr double TITLE_CHAR = 9;

// Leaves the svg element open: each plot appends its own closing tag. The background comes first
// because SVG paints in document order, and anything before it would be covered.
std::string svg_start(double width, double height, const std::string& title) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + svg_number(width) + "\" height=\"" +
                    svg_number(height) + "\" viewBox=\"0 0 " + svg_number(width) + " " + svg_number(height) +
                    "\" font-family=\"sans-serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"" +
                    colour_text(0) + "\"/>\n";
  append_label(svg, width / 2, 30, "middle", TEXT, title, 16);
  return svg;
}

std::string title_of(const Tally& tally, const MatchSettings& settings) {
  return std::string(settings.pairs ? "Round robin" : "Melee") + " under action " + std::to_string(settings.action) +
         ": " + number_text(tally.soups) + " soups of " + std::to_string(settings.soup_width) + "x" +
         std::to_string(settings.soup_height) + ", density " + density_text(settings.density) + ", " +
         number_text(settings.generations) + " generations";
}

std::string melee_plot(const Tally& tally, const MatchSettings& settings) {
  const auto items = static_cast<unsigned>(settings.items.size());
  constexpr double LEFT = 80, TOP = 60, PLOT_HEIGHT = 360, BAR = 70, GAP = 30;
  const std::string title = title_of(tally, settings);
  // The widest need wins: three bars take 80 + 3 * 100 + 40 = 420, so 640 holds, while a title of
  // 90 characters asks for 9 * 90 + 40 = 850.
  const double width = std::max({640.0, LEFT + items * (BAR + GAP) + 40, TITLE_CHAR * static_cast<double>(title.size()) + 40});
  const double height = TOP + PLOT_HEIGHT + 90;
  std::string svg = svg_start(width, height, title);
  for (int tick = 0; tick <= 10; tick += 2) {
    // SVG's y grows downwards, so a rate r lies at TOP + PLOT_HEIGHT * (1 - r): 0% at 420, 20% at
    // 348, 100% at 60. The bars and whiskers below use the same mapping.
    const double y = TOP + PLOT_HEIGHT * (1 - tick / 10.0);
    svg += "<line x1=\"" + svg_number(LEFT) + "\" x2=\"" + svg_number(width - 20) + "\" y1=\"" + svg_number(y) +
           "\" y2=\"" + svg_number(y) + "\" stroke=\"#2e2e3c\"/>\n";
    append_label(svg, LEFT - 8, y + 4, "end", AXIS, std::to_string(tick * 10) + "%");
  }
  append_label(svg, 20, TOP + PLOT_HEIGHT / 2, "middle", AXIS, "wins");
  for (unsigned k = 1; k <= items; ++k) {
    const RuleTally& rule = tally.overall[k - 1];
    const double rate = rate_of(rule.wins, rule.soups);
    const Interval interval = wilson_interval(rule.wins, rule.soups);
    // Half a gap goes before the first bar: bars start at 95, 195, 295 and so on.
    const double x = LEFT + GAP / 2 + (k - 1) * (BAR + GAP);
    const double y = TOP + PLOT_HEIGHT * (1 - rate);
    svg += "<rect x=\"" + svg_number(x) + "\" y=\"" + svg_number(y) + "\" width=\"" + svg_number(BAR) +
           "\" height=\"" + svg_number(TOP + PLOT_HEIGHT - y) + "\" fill=\"" + colour_text(k) + "\"/>\n";
    const double middle = x + BAR / 2;
    // The lower bound has the larger y, so the whisker is drawn upwards from `low` to `high`.
    const double low = TOP + PLOT_HEIGHT * (1 - interval.low), high = TOP + PLOT_HEIGHT * (1 - interval.high);
    // One path of three strokes: the vertical line, then a cap 20 wide at each end, started 10
    // left of the middle.
    svg += "<path d=\"M" + svg_number(middle) + " " + svg_number(low) + "V" + svg_number(high) + "M" +
           svg_number(middle - 10) + " " + svg_number(low) + "h20M" + svg_number(middle - 10) + " " +
           svg_number(high) + "h20\" stroke=\"" + std::string(TEXT) + "\" stroke-width=\"2\" fill=\"none\"/>\n";
    // Placed above the whisker's upper end instead of the bar's, so the two do not overlap. The
    // text contains digits, so the search for a non-blank finds one.
    append_label(svg, middle, high - 8, "middle", TEXT, percent(rate).substr(percent(rate).find_first_not_of(' ')));
    append_label(svg, middle, TOP + PLOT_HEIGHT + 20, "middle", colour_text(k), settings.items[k - 1]);
  }
  append_label(svg, width / 2, height - 20, "middle", AXIS,
               "bars: share of soups won; whiskers: 95% Wilson interval; ties " + number_text(tally.ties) +
                   ", none " + number_text(tally.none));
  return svg + "</svg>\n";
}

std::string pairs_plot(const Tally& tally, const MatchSettings& settings) {
  const auto items = static_cast<unsigned>(settings.items.size());
  // At least 4, which keeps the column of row names 24 + 8 * 4 = 56 wide even for very short
  // items.
  size_t longest = 4;
  for (const std::string& item : settings.items) longest = std::max(longest, item.size());
  const double label = 24 + 8.0 * static_cast<double>(longest), top = 90, cell = 80;
  const std::string title = title_of(tally, settings);
  const double width = std::max({560.0, label + items * cell + 40, TITLE_CHAR * static_cast<double>(title.size()) + 40});
  const double height = top + items * cell + 60;
  std::string svg = svg_start(width, height, title);
  append_label(svg, label + items * cell / 2, top - 36, "middle", AXIS, "win rate of the row's rule against the column's");
  for (unsigned i = 1; i <= items; ++i) {
    append_label(svg, label - 10, top + (i - 0.5) * cell + 4, "end", colour_text(i), settings.items[i - 1]);
    append_label(svg, label + (i - 0.5) * cell, top - 10, "middle", colour_text(i), settings.items[i - 1]);
    for (unsigned j = 1; j <= items; ++j) {
      const double x = label + (j - 1) * cell, y = top + (i - 1) * cell;
      const RuleTally& pair = tally.against[i - 1][j - 1];
      // The look of the diagonal, where a rule would meet itself; cells off the diagonal replace
      // both values.
      std::string fill = "#3a3a48", text = "-";
      if (i != j) {
        // Dark blue for no wins to bright orange for every win.
        const double rate = rate_of(pair.wins, pair.soups);
        // With a rate from 0 to 1 red runs from 30 to 255, green from 40 to 150 and blue from 120
        // down to 20, so each part fits two hex digits. A rate of 0.5 gives 143, 95 and 70, which
        // is #8f5f46.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", static_cast<unsigned>(std::lround(30 + 225 * rate)),
                      static_cast<unsigned>(std::lround(40 + 110 * rate)), static_cast<unsigned>(std::lround(120 - 100 * rate)));
        fill = colour;
        text = percent(rate).substr(percent(rate).find_first_not_of(' '));
      }
      // Inset by 1 on each side, which leaves a line of background 2 wide between neighbouring
      // cells.
      svg += "<rect x=\"" + svg_number(x + 1) + "\" y=\"" + svg_number(y + 1) + "\" width=\"" + svg_number(cell - 2) +
             "\" height=\"" + svg_number(cell - 2) + "\" fill=\"" + fill + "\"/>\n";
      append_label(svg, x + cell / 2, y + cell / 2 + 5, "middle", "#ffffff", text, 15);
    }
  }
  append_label(svg, width / 2, height - 24, "middle", AXIS,
               "each pair in both orders, " + number_text(tally.soups) + " soups; ties " + number_text(tally.ties) +
                   ", none " + number_text(tally.none));
  return svg + "</svg>\n";
}

}  // namespace

// Orders by pair first and by seed within a pair. Rows alike in all three come before neither, as
// a sort's comparison requires.
bool comes_before(const SoupResult& a, const SoupResult& b) {
  if (a.left != b.left) return a.left < b.left;
  if (a.right != b.right) return a.right < b.right;
  return a.seed < b.seed;
}

// Ten lines: the title, eight settings and the column names. read_results finds the settings by
// position and the first row by this count, so a line added here has to be added there too.
std::string results_header(const MatchSettings& s) {
  std::string text = "# cellquilt-match results\n# list: " + s.list_text + "\n# action: " + std::to_string(s.action) +
                     "\n# soup: " + std::to_string(s.soup_width) + "x" + std::to_string(s.soup_height) +
                     "\n# torus: " + std::to_string(s.torus_width) + "x" + std::to_string(s.torus_height) +
                     "\n# density: " + density_text(s.density) + "\n# generations: " + number_text(s.generations) +
                     "\n# mode: " + (s.pairs ? "pairs" : "melee") + "\n# until-decided: " +
                     (s.until_decided ? "yes" : "no") + "\n";
  const unsigned n = soup_rule_count(s);
  // In pairs mode the two rules change from row to row, so the columns are named by side; in a
  // melee they carry the rule's number in the list.
  const auto name = [&s](unsigned k) { return s.pairs ? std::string(k == 1 ? "left" : "right") : std::to_string(k); };
  text += s.pairs ? "pair,seed" : "seed";
  text += ",generations,decided_at,leader";
  for (unsigned k = 1; k <= n; ++k) text += ",died_" + name(k);
  text += ",empty";
  for (unsigned k = 1; k <= n; ++k) text += ",cells_" + name(k);
  return text + "\n";
}

bool write_result_row(Output& out, const SoupResult& row, const MatchSettings& settings) {
  const unsigned n = soup_rule_count(settings);
  // Room for the longest row is claimed once, as the prints below do not check for it. A 64-bit
  // number takes at most 20 digits and a separator, so a rule's two columns need 42 bytes of the
  // 48 counted per state.
  char* const begin = output_room(out, 64 + 48 * MAX_STATES);
  if (!begin) return false;
  char* at = begin;
  // The NUL that sprintf leaves at the end is overwritten by the separator.
  const auto put = [&at](uint64_t value, char after) {
    at += std::sprintf(at, "%" PRIu64, value);
    *at++ = after;
  };
  if (settings.pairs) at += std::sprintf(at, "%u-%u,", row.left, row.right);
  put(row.seed, ',');
  put(row.generations, ',');
  // NEVER is written as an empty field, here and in the died_ columns, so that it cannot be taken
  // for a generation.
  if (row.decided_at != NEVER) put(row.decided_at, ','); else *at++ = ',';
  at += std::sprintf(at, "%s,", leader_text(row.leader).c_str());
  for (unsigned k = 1; k <= n; ++k) {
    if (row.died[k - 1] != NEVER) put(row.died[k - 1], ','); else *at++ = ',';
  }
  // Starts at state 0, the "empty" column, so n + 1 numbers follow, the last one ended by the line
  // break.
  for (unsigned s = 0; s <= n; ++s) put(row.counts.counts[s], s == n ? '\n' : ',');
  output_commit(out, at);
  return true;
}

// On failure `error` gets the line number, counted from 1, and the reason, and `file` keeps
// whatever was filled in before; its contents count only after a return of true.
bool read_results(const std::string& text, ResultsFile& file, std::string& error) {
  MatchSettings& s = file.settings;
  const std::vector<std::string_view> lines = split(text, '\n');
  const auto fail = [&error](uint64_t line, const std::string& why) {
    error = std::to_string(line) + ": " + why;
    return false;
  };
  if (lines.empty() || lines[0] != "# cellquilt-match results") return fail(1, "not a results file of cellquilt-match");
  // The settings, in their fixed order.
  const char* const names[] = {"list", "action", "soup", "torus", "density", "generations", "mode", "until-decided"};
  std::string values[8];
  for (size_t k = 0; k < 8; ++k)
    if (lines.size() <= k + 1 || !setting_value(lines[k + 1], names[k], values[k]))
      return fail(k + 2, std::string("no '# ") + names[k] + ":' line where a results file has it");
  uint64_t action = 0;
  s.list_text = values[0];
  s.items = rule_items(s.list_text);
  // The count of items is bounded before any row is read, since it sets how far the per-rule
  // arrays of a row are indexed.
  const bool sound = !s.items.empty() && s.items.size() <= MAX_RULES && read_number(values[1].c_str(), 0, 3, action) &&
                     read_size(values[2].c_str(), s.soup_width, s.soup_height) &&
                     read_size(values[3].c_str(), s.torus_width, s.torus_height) &&
                     read_density(values[4].c_str(), s.density) &&
                     read_number(values[5].c_str(), 0, UINT64_MAX, s.generations) &&
                     (values[6] == "melee" || values[6] == "pairs") && (values[7] == "yes" || values[7] == "no");
  if (!sound) return fail(2, "settings that no run of cellquilt-match writes");
  s.action = static_cast<unsigned>(action);
  s.pairs = values[6] == "pairs";
  s.until_decided = values[7] == "yes";
  // Comparing with a header made anew also refuses spellings the writer does not use: a density
  // given as 0.50 would print as 0.5 and no longer match. It checks the column names in the same
  // step.
  const std::string header = results_header(s);
  const size_t header_lines = 10;
  if (lines.size() <= header_lines - 1 || text.compare(0, header.size(), header) != 0)
    return fail(header_lines, "not the columns of a results file of these settings");
  file.header = header;
  const unsigned n = soup_rule_count(s);
  const auto items = static_cast<uint64_t>(s.items.size());
  // Seed, generations, decided_at and leader, with the pair in front in pairs mode; then two
  // columns per rule and one for empty cells. A melee of three rules has 4 + 6 + 1 = 11, a pairs
  // file 5 + 4 + 1 = 10.
  const size_t columns = (s.pairs ? 5 : 4) + 2 * n + 1;
  for (size_t k = header_lines; k < lines.size(); ++k) {
    const uint64_t line = k + 1;
    // An empty line anywhere else goes on to the column count, where its single field is refused.
    if (lines[k].empty() && k + 1 == lines.size()) break;  // the final line break
    const std::vector<std::string_view> fields = split(lines[k], ',');
    if (fields.size() != columns) return fail(line, "a row of " + std::to_string(fields.size()) + " fields, not " +
                                                        std::to_string(columns));
    SoupResult row;
    size_t f = 0;
    // Once `good` is false the later reads are skipped, so `f` may stop at the wrong field without
    // harm: the row is dropped below.
    bool good = true;
    uint64_t value = 0;
    if (s.pairs) {
      const std::vector<std::string_view> pair = split(fields[f++], '-');
      uint64_t left = 0, right = 0;
      good = pair.size() == 2 && read_field(pair[0], 1, items, left) && read_field(pair[1], 1, items, right) &&
             left != right;
      row.left = static_cast<unsigned>(left);
      row.right = static_cast<unsigned>(right);
    }
    // The row's generations must be read before decided_at and the died_ columns, which may not
    // exceed it.
    good = good && read_field(fields[f++], 0, UINT64_MAX, row.seed) &&
           read_field(fields[f++], 0, s.generations, row.generations);
    if (good && !fields[f].empty()) good = read_field(fields[f], 0, row.generations, row.decided_at);
    ++f;
    if (good) {
      // The leader is a number of the list, not a side: in a row of pair 2-5 it can be 2 or 5, and
      // 3 is refused.
      const std::string_view leader = fields[f++];
      if (leader == "none") row.leader = 0;
      else if (leader == "tie") row.leader = LEADER_TIE;
      else if (read_field(leader, 1, items, value) &&
               (!s.pairs || value == row.left || value == row.right)) row.leader = static_cast<unsigned>(value);
      else good = false;
    }
    for (unsigned r = 0; good && r < n; ++r, ++f) {
      // Set first, so that an empty field means the rule did not die out.
      row.died[r] = NEVER;
      if (!fields[f].empty()) good = read_field(fields[f], 0, row.generations, row.died[r]);
    }
    for (unsigned st = 0; good && st <= n; ++st, ++f) good = read_field(fields[f], 0, UINT64_MAX, row.counts.counts[st]);
    if (!good) return fail(line, "a row that no run of cellquilt-match writes");
    // `rows` and `lines` grow together: rows[i] was read from line lines[i] of the file.
    file.rows.push_back(row);
    file.lines.push_back(line);
  }
  return true;
}

// The Wilson score interval for a win rate. Unlike the plain normal interval it keeps a width at 0
// or all wins: 0 of 10 gives about 0 to 0.278, and 8 of 10 about 0.490 to 0.943.
Interval wilson_interval(uint64_t wins, uint64_t trials) {
  // Without trials there is no rate, and the divisions below would be by zero.
  if (trials == 0) return Interval{};
  // The normal quantile of 97.5%, for a two-sided 95% interval.
  constexpr double Z = 1.959963984540054;
  const double n = static_cast<double>(trials);
  const double p = static_cast<double>(wins) / n;
  const double scale = 1 + Z * Z / n;
  const double centre = (p + Z * Z / (2 * n)) / scale;
  const double half = Z / scale * std::sqrt(p * (1 - p) / n + Z * Z / (4 * n * n));
  // At no wins or all wins one bound is exactly 0 or 1 on paper; the clamp stops rounding from
  // carrying it past.
  return Interval{std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

Tally tally_rows(const std::vector<SoupResult>& rows, const MatchSettings& settings) {
  Tally tally;
  const unsigned n = soup_rule_count(settings);
  for (const SoupResult& row : rows) {
    // Counted once a row, while a rule's own `soups` grows only in the rows it took part in.
    ++tally.soups;
    tally.ties += row.leader == LEADER_TIE;
    tally.none += row.leader == 0;
    // State 0 is left out, so a share is that of the living cells; where none live, every rule's
    // share is 0.
    uint64_t live = 0;
    for (unsigned s = 1; s <= n; ++s) live += row.counts.counts[s];
    for (unsigned s = 1; s <= n; ++s) {
      // From the state within the soup to the rule's number in the list: in a row of pair 3-1,
      // state 1 is rule 3 and state 2 is rule 1. Died and cell counts go by state, the leader and
      // the tally by rule.
      const unsigned item = settings.pairs ? (s == 1 ? row.left : row.right) : s;
      const double share = live ? static_cast<double>(row.counts.counts[s]) / static_cast<double>(live) : 0.0;
      const bool won = row.leader == item, died = row.died[s - 1] != NEVER;
      add_soup(tally.overall[item - 1], won, died, share);
      if (settings.pairs) {
        // Each row is entered from both sides, so 3-1 and 1-3 add to the same two entries and the
        // sides of the soup even out.
        const unsigned other = s == 1 ? row.right : row.left;
        add_soup(tally.against[item - 1][other - 1], won, died, share);
      }
    }
  }
  return tally;
}

std::string summary_text(const Tally& tally, const MatchSettings& settings) {
  const auto items = static_cast<unsigned>(settings.items.size());
  // At least the length of the heading "rule".
  size_t width = 4;
  for (const std::string& item : settings.items) width = std::max(width, item.size());
  const int w = static_cast<int>(width);
  std::string text;
  char line[512];
  // Formats into the shared `line` buffer and appends it. `lead` is the place in the ranking, or
  // empty in a melee.
  const auto rule_line = [&](unsigned k, const std::string& lead) {
    const RuleTally& r = tally.overall[k - 1];
    const Interval interval = wilson_interval(r.wins, r.soups);
    std::snprintf(line, sizeof line, "%s%2u %-*s %8" PRIu64 " %8" PRIu64 "  %s  [%s, %s]  %s  %8" PRIu64 "\n",
                  lead.c_str(), k, w, settings.items[k - 1].c_str(), r.wins, r.soups,
                  percent(rate_of(r.wins, r.soups)).c_str(), percent(interval.low).c_str(),
                  percent(interval.high).c_str(), percent(r.soups ? r.share / static_cast<double>(r.soups) : 0).c_str(),
                  r.died);
    text += line;
  };
  std::snprintf(line, sizeof line, "   %-*s %8s %8s  %6s  %-16s  %6s  %8s\n", w, "rule", "wins", "soups", "rate",
                "95% interval", "share", "died out");
  // Copied, as the lines of the pairs table overwrite `line` before the ranking needs this
  // heading.
  const std::string columns = line;
  if (!settings.pairs) {
    text += columns;
    for (unsigned k = 1; k <= items; ++k) rule_line(k, "");
  } else {
    text += "win rate of the row's rule against the column's, both orders:\n";
    // The blank corner is as wide as the row names below it, and each column after it takes seven
    // characters: a blank and a six-character rate, or the padded dash of the diagonal.
    std::snprintf(line, sizeof line, "   %-*s", w + 1, "");
    text += line;
    for (unsigned j = 1; j <= items; ++j) {
      std::snprintf(line, sizeof line, " %6u", j);
      text += line;
    }
    text += '\n';
    for (unsigned i = 1; i <= items; ++i) {
      std::snprintf(line, sizeof line, "%2u %-*s", i, w + 1, settings.items[i - 1].c_str());
      text += line;
      for (unsigned j = 1; j <= items; ++j) {
        const RuleTally& pair = tally.against[i - 1][j - 1];
        text += i == j ? std::string("      -") : " " + percent(rate_of(pair.wins, pair.soups));
      }
      text += '\n';
    }
    text += "ranking by overall win rate:\n";
    // Three more blanks, to match a lead such as "1. ".
    text += "   " + columns;
    unsigned place = 0;
    for (unsigned k : ranking(tally, items)) rule_line(k, std::to_string(++place) + ". ");
  }
  std::snprintf(line, sizeof line, "ties: %" PRIu64 " of %" PRIu64 " soups, none: %" PRIu64 "\n", tally.ties,
                tally.soups, tally.none);
  return text + line;
}

// Each rule gets its overall row first and, in pairs mode, one row per opponent after it.
bool write_summary_csv(Output& out, const Tally& tally, const MatchSettings& settings) {
  const auto items = static_cast<unsigned>(settings.items.size());
  std::string csv = "rule,item,against,soups,wins,win_rate,low,high,mean_share,died_out\n";
  for (unsigned k = 1; k <= items; ++k) {
    const RuleTally& r = tally.overall[k - 1];
    append_csv_row(csv, std::to_string(k), settings.items[k - 1], "all", r.soups, r.wins, &r);
    if (!settings.pairs) continue;
    for (unsigned j = 1; j <= items; ++j) {
      const RuleTally& pair = tally.against[k - 1][j - 1];
      if (j != k) append_csv_row(csv, std::to_string(k), settings.items[k - 1], std::to_string(j), pair.soups, pair.wins, &pair);
    }
  }
  // The last two rows give ties and soups without a leader as shares of all soups, with their own
  // intervals; belonging to no rule, they pass no tally.
  append_csv_row(csv, "tie", "", "all", tally.soups, tally.ties, nullptr);
  append_csv_row(csv, "none", "", "all", tally.soups, tally.none, nullptr);
  return output_text(out, csv);
}

bool write_summary_plot(Output& out, const Tally& tally, const MatchSettings& settings) {
  return output_text(out, settings.pairs ? pairs_plot(tally, settings) : melee_plot(tally, settings));
}
