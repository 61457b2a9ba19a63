/*
 * Checks the counts of cells per state in three forms: as CSV records, as a history thinned to a
 * bounded number of samples, and as an SVG chart. Each writer puts its bytes through an Output
 * into a memory file, and written() returns them as a string. Small readers of CSV, XML and
 * polylines then turn that string back into values to compare. The chart tests build a
 * CensusHistory, mostly with race(), and draw it with plot(). The readers handle little more than
 * the markup expected here, so a change to the chart's layout may need one in them.
 */
#include "census.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "golly_export.h"
#include "program.h"

namespace {

// What one writer puts out, read back from a memory file.
template <typename Write>
std::string written(Write write) {
  // `write` gets the Output and returns whether it succeeded. The memory file is private to this
  // call, so tests can't see each other's bytes.
  const int fd = memfd_create("census", 0);
  EXPECT_GE(fd, 0);
  Output out = open_output(fd);
  EXPECT_TRUE(write(out));
  // The flush must come before the size is taken, or the bytes still in the buffer would be
  // missing from the result.
  EXPECT_TRUE(output_flush(out));
  std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return bytes;
}

// A plain RFC 4180 reading of one record ending in a newline.
std::vector<std::string> read_csv_record(const std::string& line) {
  // Starts with one empty field, so a record without commas still has one, and a comma at the end
  // leaves an empty last field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    // Inside quotes commas and line breaks are plain text, and only a quote is special: two in a
    // row stand for one, a single one closes. For `"B3/S23"""` the two after 23 add a quote to the
    // field and the last one ends it.
    if (quoted) {
      if (c != '"') fields.back() += c;
      else if (k + 1 < line.size() && line[k + 1] == '"') fields.back() += line[++k];
      else quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      EXPECT_EQ(k + 1, line.size()) << "a record ends at its one newline";
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Blanks around an item belong to it, and empty items are kept, so the items stay in step with the
// rules. An empty list is one empty item and not none.
TEST(CensusCsv, ItemsAreTheListSplitAtCommasAlone) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"life", {"life"}},
      {"life,seeds,B3/S23", {"life", "seeds", "B3/S23"}},
      {" B3/S23 ,\tseeds", {" B3/S23 ", "\tseeds"}},
      {"life,,seeds,", {"life", "", "seeds", ""}},
      {"", {""}},
  };
  for (const auto& [list, items] : cases) EXPECT_EQ(rule_items(list), items) << list;
}

// Quotes are expected for a comma, a quote, a line break, or a blank at either edge. Other bytes,
// those above ASCII included, pass through unquoted.
TEST(CensusCsv, HeaderQuotesAnItemOnlyWhereAReaderWouldMisreadIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"life", "life"},
      {"B3/S23", "B3/S23"},
      {"B3 S23", "B3 S23"},              // inner blanks survive any reader
      {"B3/S23\"", "\"B3/S23\"\"\""},    // a quote is doubled inside quotes
      {"\"B3\"/S23", "\"\"\"B3\"\"/S23\""},
      {" B3/S23", "\" B3/S23\""},        // edge blanks are kept from trimming readers
      {"B3/S23 ", "\"B3/S23 \""},
      {"\tB3/S23", "\"\tB3/S23\""},
      {"a,b", "\"a,b\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {"B3/S23\xc3\xa9", "B3/S23\xc3\xa9"},
  };
  for (const auto& [item, field] : cases) {
    SCOPED_TRACE(item);
    // The item stands between two others, so one that was split or ran on would disturb its
    // neighbour too.
    const std::vector<std::string> items{"life", item, "seeds"};
    const std::string header = written([&](Output& out) { return write_census_header(out, items); });
    EXPECT_EQ(header, "generation,empty,life," + field + ",seeds\n");
    // Line breaks inside quotes need a reader of whole files, not of lines.
    if (item.find_first_of("\r\n") == std::string::npos) {
      EXPECT_EQ(read_csv_record(header), (std::vector<std::string>{"generation", "empty", "life", item, "seeds"}));
    }
  }
}

// Each pair of generation and state has its own value, since the squares reach only 121 for 11
// rules, far below the step of 7919. A swapped row or column therefore can't go unnoticed.
// Generation 2, state 3 gives 15838 + 9 = 15847.
StateCounts counts_of(uint64_t generation, unsigned rules) {
  StateCounts counts;
  for (unsigned state = 0; state <= rules; ++state) counts.counts[state] = generation * 7919 + state * state;
  return counts;
}

// UINT64_MAX has 20 digits, the longest a number can be, and takes the place of both the
// generation and a count to test the room for digits.
TEST(CensusCsv, RowsHoldTheGenerationAndEveryStateInDecimal) {
  StateCounts extremes;
  extremes.counts[0] = UINT64_MAX;
  extremes.counts[11] = 1;
  EXPECT_EQ(written([&](Output& out) { return write_census_row(out, UINT64_MAX, extremes, 11); }),
            "18446744073709551615,18446744073709551615,0,0,0,0,0,0,0,0,0,0,1\n");
  // States past the rule count are not written.
  EXPECT_EQ(written([&](Output& out) { return write_census_row(out, 0, extremes, 1); }),
            "0,18446744073709551615,0\n");

  // Enough rows to cross the buffer many times: each one whole and in order.
  constexpr uint64_t ROWS = 300000;
  const std::string text = written([](Output& out) {
    for (uint64_t g = 0; g < ROWS; ++g)
      if (!write_census_row(out, g, counts_of(g, 11), 11)) return false;
    return true;
  });
  size_t at = 0;
  for (uint64_t g = 0; g < ROWS; ++g) {
    // Cutting at newlines is enough here, as a row of numbers has no quoted line break.
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << g;
    const std::vector<std::string> fields = read_csv_record(text.substr(at, end + 1 - at));
    // The generation and the 12 states from 0 to 11.
    ASSERT_EQ(fields.size(), 13u) << g;
    ASSERT_EQ(fields[0], std::to_string(g));
    for (unsigned state = 0; state <= 11; ++state)
      ASSERT_EQ(fields[state + 1], std::to_string(counts_of(g, 11).counts[state])) << g;
    at = end + 1;
  }
  // Nothing may follow the last row.
  EXPECT_EQ(at, text.size());
}

TEST(CensusCsv, AFailedWriteIsSeen) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  Output out = open_output(full);
  bool all = write_census_header(out, {"life"});
  // Stops at the first row that fails. Rows are buffered, so early ones can succeed on a full
  // device, and an error may wait for the flush below.
  for (uint64_t g = 0; all && g < 200000; ++g) all = write_census_row(out, g, counts_of(g, 1), 1);
  EXPECT_FALSE(all && output_flush(out));
  close(full);
}

// The kept generations are exactly the multiples of the stride from the
// first to the last, for the smallest power-of-two stride that fits them in
// the bound.
TEST(CensusHistory, KeepsEvenlySpacedBoundedSamplesAndTheLast) {
  // A history may begin at generation 0 or 1. With 1 the first kept generation is no longer the
  // first recorded one as soon as the stride passes 1.
  for (uint64_t first : {0u, 1u}) {
    for (uint64_t last : {uint64_t{1}, uint64_t{99}, uint64_t{CENSUS_SAMPLES - 1}, uint64_t{CENSUS_SAMPLES},
                          uint64_t{5000}, uint64_t{1000003}}) {
      SCOPED_TRACE(std::to_string(first) + " to " + std::to_string(last));
      CensusHistory history;
      history.rule_count = 3;
      for (uint64_t g = first; g <= last; ++g) record_census(history, g, counts_of(g, 3));
      // last / stride + 1 counts the multiples from 0 to `last`, and the rounded-up division takes
      // off those below `first`. From 1 to 99 with stride 2 that is 50 - 1 = 49, the generations 2
      // to 98.
      auto multiples = [&](uint64_t stride) { return last / stride + 1 - (first + stride - 1) / stride; };
      uint64_t stride = 1;
      while (multiples(stride) > CENSUS_SAMPLES) stride *= 2;
      EXPECT_EQ(history.stride, stride);
      ASSERT_EQ(history.generations.size(), multiples(stride));
      ASSERT_EQ(history.samples.size(), history.generations.size());
      // Doubling the stride drops every other sample, and only when there were too many, so a long
      // run still keeps at least half of the bound.
      if (last >= CENSUS_SAMPLES) {
        EXPECT_GE(history.generations.size(), CENSUS_SAMPLES / 2);
      }
      // The first multiple of the stride not below `first`: with first 1 and stride 4 it is (1 +
      // 3) / 4 * 4 = 4.
      const uint64_t start = (first + stride - 1) / stride * stride;
      for (size_t k = 0; k < history.generations.size(); ++k) {
        ASSERT_EQ(history.generations[k], start + k * stride);
        ASSERT_EQ(history.samples[k].counts[2], counts_of(start + k * stride, 3).counts[2]);
      }
      // The last generation is held apart from the samples, since it need not be a multiple of the
      // stride.
      EXPECT_EQ(history.last_generation, last);
      EXPECT_EQ(history.last.counts[3], counts_of(last, 3).counts[3]);
    }
  }
}

// A small well-formedness check of XML: balanced tags, quoted attributes,
// the five entities or character references, no stray markup.
bool well_formed_xml(const std::string& text, std::string& fault) {
  // The names of the elements still open, innermost last; a closing tag must match the last one.
  std::vector<std::string> open;
  size_t at = 0;
  // Steps over the declaration and its two closing characters. Without a declaration the reading
  // starts at 0.
  if (text.rfind("<?xml", 0) == 0) at = text.find("?>") + 2;
  bool root_seen = false;
  // The name runs to the next semicolon, however far away, so in 'a & b;' it is ' b' and is
  // refused. A character reference is known by its '#' and at least one more character; its number
  // is not checked.
  auto entity_ok = [&](size_t amp) {
    static const std::set<std::string> NAMED{"amp", "lt", "gt", "quot", "apos"};
    const size_t semi = text.find(';', amp);
    if (semi == std::string::npos) return false;
    const std::string name = text.substr(amp + 1, semi - amp - 1);
    return NAMED.count(name) || (name.size() > 1 && name[0] == '#');
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == '&') {
      // The comma operator sets the message and then returns false, as in the other refusals
      // below.
      if (!entity_ok(at)) return fault = "bad entity at " + std::to_string(at), false;
      // Moves past the ampersand only; the rest of the entity is read as ordinary text.
      ++at;
    } else if (c == '>') {
      // Stricter than XML, which lets a lone > stand in text, so the writer has to escape that
      // too.
      return fault = "stray > at " + std::to_string(at), false;
    } else if (c != '<') {
      if (open.empty() && c != '\n' && c != ' ') return fault = "text outside the root", false;
      ++at;
    } else if (text.compare(at, 2, "</") == 0) {
      const size_t end = text.find('>', at);
      const std::string name = text.substr(at + 2, end - at - 2);
      if (open.empty() || open.back() != name) return fault = "unbalanced </" + name + ">", false;
      open.pop_back();
      at = end + 1;
    } else {
      // Names are letters, digits and hyphens. A comment or a doctype begins with '!', gives an
      // empty name and is refused as a bad tag.
      size_t k = at + 1;
      while (k < text.size() && (isalnum(static_cast<unsigned char>(text[k])) || text[k] == '-')) ++k;
      const std::string name = text.substr(at + 1, k - at - 1);
      if (name.empty()) return fault = "bad tag at " + std::to_string(at), false;
      if (open.empty() && root_seen) return fault = "second root", false;
      root_seen = true;
      for (;;) {
        while (text[k] == ' ' || text[k] == '\n') ++k;
        // An element that closes itself never goes on the stack.
        if (text.compare(k, 2, "/>") == 0) {
          at = k + 2;
          break;
        }
        if (text[k] == '>') {
          open.push_back(name);
          at = k + 1;
          break;
        }
        // What stands before the equals sign is taken as the attribute's name without a check; the
        // value must open with a double quote right after it.
        const size_t equals = text.find('=', k);
        if (equals == std::string::npos || text[equals + 1] != '"') return fault = "unquoted attribute", false;
        const size_t close = text.find('"', equals + 2);
        // The value is checked on its own, because the main loop goes on after the whole tag and
        // never sees it.
        for (size_t v = equals + 2; v < close; ++v) {
          if (text[v] == '<') return fault = "< in an attribute", false;
          if (text[v] == '&' && !entity_ok(v)) return fault = "bad entity in an attribute", false;
        }
        k = close + 1;
      }
    }
  }
  if (!open.empty()) return fault = "unclosed <" + open.back() + ">", false;
  // Text without any element is refused as well, in this case with `fault` left as it was.
  return root_seen;
}

// Goes from left to right and doesn't look again at what it has replaced, so '&amp;lt;' becomes
// '&lt;' and not '<'. That makes it the exact reverse of escaping once.
std::string unescaped(const std::string& text) {
  static const std::map<std::string, std::string> ENTITIES{
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  std::string plain;
  for (size_t k = 0; k < text.size();) {
    bool replaced = false;
    for (const auto& [entity, character] : ENTITIES) {
      if (text.compare(k, entity.size(), entity) == 0) {
        plain += character;
        k += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) plain += text[k++];
  }
  return plain;
}

// The space before the name keeps 'width' from matching inside 'stroke-width'. The value is
// returned still escaped, and an absent attribute looks the same as an empty one.
std::string attribute(const std::string& element, const std::string& name) {
  const size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  // Past the name and the three characters around it: the space, the equals sign and the quote.
  const size_t from = at + name.size() + 3;
  return element.substr(from, element.find('"', from) - from);
}

// Every element of one tag, from `<tag` to its end.
std::vector<std::string> elements(const std::string& svg, const std::string& tag, const std::string& end) {
  // The tag is searched with a space after it, so a longer tag name doesn't match, nor does an
  // element without attributes. Each one runs to the nearest `end`, so an element nested in its
  // own kind would be cut short.
  std::vector<std::string> found;
  for (size_t at = svg.find("<" + tag + " "); at != std::string::npos; at = svg.find("<" + tag + " ", at + 1))
    found.push_back(svg.substr(at, svg.find(end, at) + end.size() - at));
  return found;
}

std::string content(const std::string& element) {
  // From the first > to the last <, which for a simple element is its text, with entities still in
  // place.
  const size_t from = element.find('>') + 1;
  return element.substr(from, element.rfind('<') - from);
}

std::string hex_colour(unsigned state) {
  // Room for the '#', six digits and the terminating zero.
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x", STATE_COLOURS[state][0], STATE_COLOURS[state][1],
                STATE_COLOURS[state][2]);
  return hex;
}

struct Point {
  double x, y;
};

// Reads 'x,y x,y' pairs. from_chars ignores the locale, so the decimal sign is a point wherever
// the test runs.
std::vector<Point> points(const std::string& polyline) {
  std::vector<Point> found;
  // Kept in a variable because the pointers below point into it.
  const std::string text = attribute(polyline, "points");
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    Point p{};
    at = std::from_chars(at, end, p.x).ptr + 1;  // past the comma
    at = std::from_chars(at, end, p.y).ptr;
    if (at < end) ++at;  // past the space
    found.push_back(p);
  }
  return found;
}

// A history of a race: rule 1 grows, rule 2 shrinks, rule 3 stays.
CensusHistory race(unsigned rules, uint64_t last, uint64_t peak) {
  CensusHistory history;
  history.rule_count = rules;
  // Four times the peak leaves room for each rule: with 11 rules the first two hold one peak
  // together, the other nine 9/4, and 3/4 stays empty.
  history.cells = 4 * peak;
  for (uint64_t g = 0; g <= last; ++g) {
    StateCounts counts;
    // The maximum avoids a division by zero when there is only generation 0; rule 1 then has no
    // cells and rule 2 the whole peak. With a peak of 100 over 10 generations, generation 3 has 30
    // and 70.
    counts.counts[1] = peak * g / std::max<uint64_t>(last, 1);
    counts.counts[2] = peak - counts.counts[1];
    for (unsigned state = 3; state <= rules; ++state) counts.counts[state] = peak / 4;
    // The remainder, so that the states always add up to `cells`.
    counts.counts[0] = history.cells - peak - (rules - 2) * (peak / 4);
    record_census(history, g, counts);
  }
  return history;
}

std::string plot(const CensusHistory& history, const std::vector<std::string>& items) {
  return written([&](Output& out) { return write_census_plot(out, history, items); });
}

TEST(CensusPlot, IsPlainWellFormedSvgWithALinePerRuleInItsColour) {
  // The second item holds characters that XML must escape, so the legend shows whether they
  // survive.
  const std::vector<std::string> items{"life", "B3/S23 <b> & \"c\"", "B3678/S34678"};
  for (uint64_t last : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{100000}}) {
    SCOPED_TRACE(last);
    const CensusHistory history = race(3, last, 43000);
    const std::string svg = plot(history, items);
    std::string fault;
    EXPECT_TRUE(well_formed_xml(svg, fault)) << fault;
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\""), std::string::npos);
    EXPECT_NE(svg.find(" viewBox=\"0 0 "), std::string::npos);
    // A chart must show the same wherever it is opened, so it may neither run a script nor load a
    // font, style or image.
    for (const char* outside : {"<script", "href", "url(", "@import", "@font-face", "onload"})
      EXPECT_EQ(svg.find(outside), std::string::npos) << outside;

    const std::vector<std::string> lines = elements(svg, "polyline", "/>");
    ASSERT_EQ(lines.size(), 3u);
    std::map<std::string, std::vector<Point>> by_colour;
    // Keyed by colour, so two lines in one colour would fall together and fail the count of their
    // rule.
    for (const std::string& line : lines) by_colour[attribute(line, "stroke")] = points(line);
    // One point for each kept sample, and one more for the last generation when the stride left it
    // out.
    const size_t expected_points = history.generations.size() + (history.last_generation != history.generations.back());
    for (unsigned rule = 1; rule <= 3; ++rule) {
      SCOPED_TRACE(rule);
      ASSERT_EQ(by_colour.count(hex_colour(rule)), 1u);
      // A single generation is drawn with two points, as a line needs both its ends.
      EXPECT_EQ(by_colour[hex_colour(rule)].size(), std::max<size_t>(expected_points, 2));
    }
    // The growing rule ends highest, the shrinking one lowest, and every
    // line ends at the same generation on the right.
    const Point grown = by_colour[hex_colour(1)].back(), shrunk = by_colour[hex_colour(2)].back(),
                steady = by_colour[hex_colour(3)].back();
    // In SVG y grows downwards, so the larger count has the smaller y. At the end rule 1 has 43000
    // cells, rule 3 has 10750 and rule 2 none. With only generation 0 the race hasn't been run,
    // and the order doesn't hold.
    if (last > 0) {
      EXPECT_LT(grown.y, steady.y);
      EXPECT_LT(steady.y, shrunk.y);
      EXPECT_GT(grown.x, by_colour[hex_colour(1)].front().x);
    }
    EXPECT_EQ(grown.x, shrunk.x);

    // The legend: each item, escaped, in its rule's colour.
    std::map<std::string, std::string> legend;
    // Only the legend's texts are expected to have a fill of their own, which tells them from the
    // titles and tick labels.
    for (const std::string& text : elements(svg, "text", "</text>"))
      if (!attribute(text, "fill").empty()) legend[attribute(text, "fill")] = content(text);
    for (unsigned rule = 1; rule <= 3; ++rule) EXPECT_EQ(unescaped(legend[hex_colour(rule)]), items[rule - 1]);
    EXPECT_NE(svg.find("B3/S23 &lt;b&gt; &amp; &quot;c&quot;"), std::string::npos);
  }
}

// Whatever bytes an item holds, the chart stays well-formed XML; what XML
// cannot hold is shown as U+FFFD.
TEST(CensusPlot, ItemsOfAnyBytesGiveWellFormedXml) {
  // Each byte that fits no valid sequence gives its own U+FFFD, so the three of an overlong form
  // give three. U+FFFE is properly encoded but barred from XML, and its three bytes give one.
  const std::pair<std::string, std::string> cases[] = {
      {"B3/S23\xc3\xa9\xe2\x82\xac", "B3/S23\xc3\xa9\xe2\x82\xac"},  // é €, kept
      {"B3\x01/S23", "B3\xef\xbf\xbd/S23"},                          // a control character
      {"B3\xff/S23", "B3\xef\xbf\xbd/S23"},                          // not UTF-8
      {"B3\xc3", "B3\xef\xbf\xbd"},                                  // cut short
      {"B3\xc0\xaf", "B3\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"B3\xe0\x80\xaf", "B3\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"B3\xf4\x90\x80\x80", "B3\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // beyond U+10FFFF
      {"B3\xed\xa0\x80", "B3\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"B3\xef\xbf\xbe", "B3\xef\xbf\xbd"},                          // U+FFFE
  };
  for (const auto& [item, shown] : cases) {
    SCOPED_TRACE(testing::PrintToString(item));
    // The item belongs to rule 2, so it is looked for in the colour of state 2.
    const std::string svg = plot(race(2, 10, 100), {"life", item});
    std::string fault;
    EXPECT_TRUE(well_formed_xml(svg, fault)) << fault;
    bool found = false;
    for (const std::string& text : elements(svg, "text", "</text>"))
      found |= attribute(text, "fill") == hex_colour(2) && content(text) == shown;
    EXPECT_TRUE(found);
  }
}

double view_width(const std::string& svg) {
  // The viewBox is '0 0 width height', so the width starts at the fourth character and ends at the
  // next space.
  const std::string box = attribute(svg.substr(svg.find("<svg ")), "viewBox");
  return std::stod(box.substr(4, box.find(' ', 4) - 4));
}

// Nothing recorded yet still gives a chart; a long item widens it so that
// the legend stays inside.
TEST(CensusPlot, EmptyHistoriesAndLongItems) {
  // record_census is never called, so there is neither a sample nor a last generation to draw
  // from.
  CensusHistory nothing;
  nothing.rule_count = 2;
  const std::string empty = plot(nothing, {"life", "seeds"});
  std::string fault;
  EXPECT_TRUE(well_formed_xml(empty, fault)) << fault;
  EXPECT_EQ(elements(empty, "polyline", "/>").size(), 2u);

  const double usual = view_width(plot(race(2, 10, 100), {"life", "B3678/S34678"}));
  const std::string long_item = "B3678/S34678" + std::string(100, '0');
  const std::string wide = plot(race(2, 10, 100), {"life", long_item});
  EXPECT_TRUE(well_formed_xml(wide, fault)) << fault;
  // A hundred more characters must widen the chart by over 6 units each, 600 in all.
  EXPECT_GT(view_width(wide), usual + 100 * 6);
  bool found = false;
  for (const std::string& text : elements(wide, "text", "</text>")) {
    if (content(text) != long_item) continue;
    found = true;
    // The text must also begin over 600 units before the right edge, or the added width would not
    // be where the item needs it.
    EXPECT_LT(std::stod(attribute(text, "x")), view_width(wide) - 100 * 6);
  }
  EXPECT_TRUE(found);
}

// A chart of one generation, as a run of no generations gives, shows each
// rule's count as a dot large enough to see, in the middle of the
// generation axis, which has that generation for its one tick.
TEST(CensusPlot, OneGenerationIsADotForEachRule) {
  CensusHistory history;
  history.rule_count = 2;
  StateCounts counts;
  counts.counts[1] = 30;
  counts.counts[2] = 70;
  // Generation 12 and not 0, so a chart that simply started its axis at 0 would fail.
  record_census(history, 12, counts);
  const std::string svg = plot(history, {"life", "seeds"});
  const std::vector<std::string> lines = elements(svg, "polyline", "/>");
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    // The axis starts at 90 and is 620 long, so its middle is 400. These numbers repeat the
    // chart's layout and have to change with it.
    for (const Point& p : points(line)) EXPECT_EQ(p.x, 90 + 620 / 2);
    EXPECT_GE(std::stod(attribute(line, "stroke-width")), 6);
  }
  // The labels centred on their position are the generation ticks and the two axis titles, and the
  // titles are left out by their words.
  std::vector<std::string> ticks;
  for (const std::string& text : elements(svg, "text", "</text>"))
    if (attribute(text, "text-anchor") == "middle" && content(text) != "generation" && content(text) != "cells")
      ticks.push_back(content(text));
  EXPECT_EQ(ticks, std::vector<std::string>{"12"});
  EXPECT_NE(svg.find("<title>Cells per rule, generation 12</title>"), std::string::npos);
}

// Ticks are round numbers, the cell axis ending at the first tick at or
// above the largest count, large values in k, M ...
TEST(CensusPlot, TicksAreRoundAndLabelled) {
  struct TickCase {
    uint64_t last, peak;
    std::vector<std::string> generations, cells;
  };
  // In race() rule 2 starts at the peak, so the peak is the largest count: 43000 needs an axis to
  // 50k, 7 one to 8 and 1400000 one to 1.5M. With no cells at all the axis still reaches 1, so
  // that it has a length.
  const TickCase cases[] = {
      {1000, 43000, {"0", "200", "400", "600", "800", "1000"}, {"0", "10k", "20k", "30k", "40k", "50k"}},
      {3, 7, {"0", "1", "2", "3"}, {"0", "2", "4", "6", "8"}},
      {250000, 1400000, {"0", "50k", "100k", "150k", "200k", "250k"}, {"0", "0.5M", "1M", "1.5M"}},
      {0, 0, {"0"}, {"0", "1"}},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.last);
    const std::string svg = plot(race(2, c.last, c.peak), {"life", "seeds"});
    std::vector<std::string> generations, cells;
    for (const std::string& text : elements(svg, "text", "</text>")) {
      if (attribute(text, "text-anchor") == "middle" && content(text) != "generation" && content(text) != "cells")
        generations.push_back(content(text));
      // The labels of the cell axis end at their position, which tells them from those of the
      // generations.
      if (attribute(text, "text-anchor") == "end") cells.push_back(content(text));
    }
    EXPECT_EQ(generations, c.generations);
    EXPECT_EQ(cells, c.cells);
  }
}

// Where xmllint is installed, it reads the chart too.
TEST(CensusPlot, XmllintReadsTheChart) {
  const std::string xmllint = find_program("xmllint");
  if (xmllint.empty()) GTEST_SKIP() << "no xmllint";
  char path[] = "/tmp/census_plot_XXXXXX";
  // mkstemp creates the file and so reserves its name; the descriptor is closed at once because
  // write_file opens the file by name.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Eleven rules use each colour, and the last item joins markup characters with a byte that isn't
  // UTF-8.
  write_file(path, plot(race(11, 5000, 90000), {"life", "seeds", "23/36", "B12S5", "life", "seeds", "B3S23", "B36S23",
                                                "B2S", "B3S12", "<&\"B34S34\xff\">"}));
  const ProgramResult lint = run_program(xmllint, {"--noout", path});
  EXPECT_EQ(lint.status, 0) << lint.err;
  // With --noout xmllint prints nothing but complaints, so even a warning that leaves the status
  // at 0 fails here.
  EXPECT_EQ(lint.out + lint.err, "");
  unlink(path);
}

}  // namespace
