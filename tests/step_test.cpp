// The bit-parallel generation against the rule's own decision and against
// the plain model: every centre and neighbourhood of small lists, samples
// of eleven rules, tori of awkward sizes, the plane, and every
// thread count.
#include <gtest/gtest.h>

#include <random>

#include "collision.h"
#include "step.h"
#include "model.h"

namespace {

struct Grid {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> cells;
  uint8_t& at(uint32_t x, uint32_t y) { return cells[size_t{y} * width + x]; }
  uint8_t at(uint32_t x, uint32_t y) const { return cells[size_t{y} * width + x]; }
};

Grid empty_grid(uint32_t width, uint32_t height) {
  return Grid{width, height, std::vector<uint8_t>(size_t{width} * height, 0)};
}

Tiles field_of(const Grid& grid, unsigned rule_count, bool torus) {
  Tiles field;
  EXPECT_TRUE(allocate_field(field, rule_count, grid.width, grid.height, torus));
  for (uint32_t y = 0; y < grid.height; ++y)
    for (uint32_t x = 0; x < grid.width; ++x) set_cell(field, x, y, grid.at(x, y));
  return field;
}

// The torus's cells, or on the plane those of the width x height cells
// from (left, top).
Grid grid_of(const Tiles& field, uint32_t width = 0, uint32_t height = 0, int64_t left = 0, int64_t top = 0) {
  if (field.torus) {
    width = field.width;
    height = field.height;
  }
  Grid grid = empty_grid(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) grid.at(x, y) = static_cast<uint8_t>(cell_state(field, left + x, top + y));
  return grid;
}

Tiles run_generations(const Grid& start, const RuleList& rules, CollisionAction action, unsigned threads,
                      unsigned generations, bool torus = true) {
  Simulation sim;
  EXPECT_TRUE(start_simulation(sim, field_of(start, static_cast<unsigned>(rules.size()), torus), rules,
                               action, threads, true));
  for (unsigned g = 0; g < generations; ++g) EXPECT_TRUE(advance(sim));
  stop_simulation(sim);
  const StateCounts counted = count_states(current_field(sim));
  for (unsigned s = 0; s <= rules.size(); ++s) EXPECT_EQ(sim.counts.counts[s], counted.counts[s]) << "state " << s;
  return std::move(sim.field);
}

std::vector<ModelRule> model_rules(const RuleList& rules) {
  std::vector<ModelRule> model;
  for (const Rule& r : rules) model.push_back({r.birth_mask, r.survival_mask});
  return model;
}

RuleList rules_of(const char* list) { return *parse_rule_list(list); }

// Blocks of a centre and its eight neighbours, four cells apart so that no
// block sees another; `configuration(k)` gives the nine states of block k,
// centre first.
template <typename Configuration>
Grid blocks(uint64_t count, Configuration configuration) {
  uint32_t columns = 1;
  while (uint64_t{columns} * columns < count) ++columns;
  const auto rows = static_cast<uint32_t>((count + columns - 1) / columns);
  Grid grid = empty_grid(columns * 4, rows * 4);
  for (uint64_t k = 0; k < count; ++k) {
    const uint32_t x = static_cast<uint32_t>(k % columns) * 4 + 1, y = static_cast<uint32_t>(k / columns) * 4 + 1;
    const std::array<uint8_t, 9> states = configuration(k);
    grid.at(x, y) = states[0];
    for (int n = 0; n < 8; ++n) grid.at(x + MODEL_DX[n], y + MODEL_DY[n]) = states[1 + n];
  }
  return grid;
}

// Each block's centre after one generation, against resolve_neighbourhood.
template <typename Configuration>
void expect_centres_follow_the_rule(const RuleList& rules, CollisionAction action, uint64_t count,
                                    Configuration configuration) {
  const Grid start = blocks(count, configuration);
  const Grid next = grid_of(run_generations(start, rules, action, 3, 1));
  const uint32_t columns = start.width / 4;
  uint64_t wrong = 0;
  for (uint64_t k = 0; k < count; ++k) {
    const std::array<uint8_t, 9> states = configuration(k);
    NeighbourDigits digits;
    for (int n = 0; n < 8; ++n) digits.d[n] = states[1 + n];
    const Resolution r = resolve_neighbourhood(count_neighbours(digits, rules), action,
                                               static_cast<unsigned>(rules.size()));
    const unsigned expected = (r.changes >> states[0]) & 1u ? changed_state(r, states[0]) : states[0];
    const uint32_t x = static_cast<uint32_t>(k % columns) * 4 + 1, y = static_cast<uint32_t>(k / columns) * 4 + 1;
    if (next.at(x, y) != expected && ++wrong <= 5)
      ADD_FAILURE() << "configuration " << k << ": got " << int{next.at(x, y)} << ", expected " << expected;
  }
  EXPECT_EQ(wrong, 0u);
}

const char* const SMALL_LISTS[] = {"life",     "B1/S8",          "B/S012345678", "life,seeds",
                                   "B1,B2S12", "seeds,life",     "life,life",    "life,seeds,23/36",
                                   "B1,B1,B1", "B12345678/S,B3/S23,B2/S"};

TEST(Step, EveryCentreAndNeighbourhoodOfSmallListsFollowsTheRule) {
  for (const char* list : SMALL_LISTS) {
    const RuleList rules = rules_of(list);
    const unsigned states = static_cast<unsigned>(rules.size()) + 1;
    const uint64_t count = integer_power(states, 9);
    for (int action = 0; action <= 3; ++action) {
      SCOPED_TRACE(std::string(list) + " action " + std::to_string(action));
      expect_centres_follow_the_rule(rules, static_cast<CollisionAction>(action), count, [states](uint64_t k) {
        std::array<uint8_t, 9> s;
        for (int n = 8; n >= 0; --n, k /= states) s[n] = static_cast<uint8_t>(k % states);
        return s;
      });
    }
  }
}

const char* const ELEVEN_RULES =
    "life,seeds,23/36,B1,B12S5,B36/S23,B2/S,B3678/S34678,B35678/S5678,B368/S245,B34/S34";

TEST(Step, SampledConfigurationsOfElevenRulesFollowTheRule) {
  const RuleList rules = rules_of(ELEVEN_RULES);
  for (int action = 0; action <= 3; ++action) {
    SCOPED_TRACE("action " + std::to_string(action));
    // Few states around a centre make births and collisions likely: each
    // block draws its neighbours from two or three states only.
    expect_centres_follow_the_rule(rules, static_cast<CollisionAction>(action), 60000, [](uint64_t k) {
      std::mt19937_64 random(k * 7919 + 1);
      const uint8_t palette[3] = {0, static_cast<uint8_t>(1 + random() % 11), static_cast<uint8_t>(1 + random() % 11)};
      std::array<uint8_t, 9> s;
      for (uint8_t& state : s) state = palette[random() % 3];
      s[0] = static_cast<uint8_t>(random() % 12);
      return s;
    });
  }
}

Grid random_grid(uint32_t width, uint32_t height, unsigned states, uint64_t seed) {
  Grid grid = empty_grid(width, height);
  std::mt19937_64 random(seed);
  for (uint8_t& cell : grid.cells) cell = random() % 2 ? 0 : static_cast<uint8_t>(random() % states);
  return grid;
}

// Widths around the word size and its multiples, heights down to one row:
// the wrap at the edges is where a shift goes wrong.
TEST(Step, TorusOfAnySizeMatchesTheModelOverGenerations) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},  {2, 3},   {3, 2},   {5, 7},  {63, 9},
                                                 {64, 5}, {65, 11}, {127, 4}, {130, 1}, {200, 33}};
  const char* const lists[] = {"life,B36/S23,B3678/S34678", ELEVEN_RULES};
  for (const char* list : lists) {
    const RuleList rules = rules_of(list);
    const auto model = model_rules(rules);
    for (auto [width, height] : sizes) {
      for (int action : {0, 3}) {
        SCOPED_TRACE(std::string(list) + " " + std::to_string(width) + "x" + std::to_string(height) +
                     " action " + std::to_string(action));
        Grid expected = random_grid(width, height, static_cast<unsigned>(rules.size()) + 1, width * 131 + height);
        const Grid start = expected;
        for (int g = 0; g < 6; ++g) expected = model_generation(expected, model, action);
        const Grid got = grid_of(run_generations(start, rules, static_cast<CollisionAction>(action), 2, 6));
        EXPECT_EQ(got.cells, expected.cells);
      }
    }
  }
}

TEST(Step, EveryThreadCountGivesTheSameField) {
  const RuleList rules = rules_of(ELEVEN_RULES);
  const Grid start = random_grid(300, 257, 12, 5);
  const Grid one = grid_of(run_generations(start, rules, LEFT_OLD, 1, 20));
  for (unsigned threads : {2u, 3u, 7u, 64u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(grid_of(run_generations(start, rules, LEFT_OLD, threads, 20)).cells, one.cells);
  }
}

// On the plane the tiles follow the pattern; the model runs on a torus
// wide enough that nothing reaches its edge.
TEST(Step, PlaneFollowsThePatternAndMatchesTheModel) {
  const RuleList rules = rules_of("life,B36/S23,B2/S");
  const auto model = model_rules(rules);
  const uint32_t side = 20, margin = 100, generations = 40;
  for (int action = 0; action <= 3; ++action) {
    SCOPED_TRACE(action);
    const Grid start = random_grid(side, side, 4, 11 + action);
    Grid expected = empty_grid(side + 2 * margin, side + 2 * margin);
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) expected.at(x + margin, y + margin) = start.at(x, y);
    for (uint32_t g = 0; g < generations; ++g) expected = model_generation(expected, model, action);

    const Tiles field = run_generations(start, rules, static_cast<CollisionAction>(action), 2, generations, false);
    EXPECT_EQ(grid_of(field, expected.width, expected.height, -int64_t{margin}, -int64_t{margin}).cells,
              expected.cells);
    // Nothing of the field's own lies outside the model's torus either.
    const StateCounts counts = count_states(field);
    uint64_t live = 0, expected_live = 0;
    for (unsigned s = 1; s <= 3; ++s) live += counts.counts[s];
    for (uint8_t c : expected.cells) expected_live += c != 0;
    EXPECT_EQ(live, expected_live);
  }
}

// A lone cell of a rule that gives birth on one neighbour, two cells inside
// each corner and edge of the middle tile of a torus of 3 x 3 tiles (64 x 32
// cells): its births reach the corner or edge in the second generation, and
// the tile beyond, asleep until then, must wake in the very next one, though
// only a corner or an edge of its neighbour changed.
TEST(Step, ALoneCellWakesEveryTileItTouches) {
  const RuleList rules = rules_of("B1/S1,life");
  const auto model = model_rules(rules);
  const uint32_t width = 192, height = 96;
  const std::pair<uint32_t, uint32_t> cells[] = {{66, 34}, {125, 34}, {66, 61}, {125, 61},  // corners
                                                 {66, 47}, {125, 47}, {90, 34}, {90, 61}};  // edges
  for (auto [x, y] : cells) {
    for (bool torus : {true, false}) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y) + (torus ? " torus" : " plane"));
      Grid now = empty_grid(width, height);
      now.at(x, y) = 1;
      Simulation sim;
      EXPECT_TRUE(start_simulation(sim, field_of(now, 2, torus), rules, MUTUAL_OLD, 1, false));
      for (int g = 1; g <= 6; ++g) {
        EXPECT_TRUE(advance(sim));
        now = model_generation(now, model, 0);
        if (grid_of(sim.field, width, height).cells != now.cells) {
          ADD_FAILURE() << "generation " << g;
          break;
        }
      }
      stop_simulation(sim);
    }
  }
}

// Small objects of two rules placed across the edges and corners of tiles
// (64 x 32 cells): gliders waking the tiles they fly into, blinkers that
// alternate without being computed, blocks that sleep, and collisions
// between them. Every generation is compared with the model, on a torus of
// 3 x 3 tiles and on the plane around the same cells.
TEST(Step, TilesWakeAndSleepAtEveryEdgeAndCorner) {
  const RuleList rules = rules_of("life,B36/S23");
  const auto model = model_rules(rules);
  const std::vector<std::vector<std::string>> shapes = {
      {".A.", "..A", "AAA"}, {"AAA", "A..", ".A."}, {"A.A", "AA.", ".A."},  // gliders of life
      {".B.", "B..", "BBB"}, {"BB.", "B.B", "B.."},                          // and of B36/S23
      {"AAA"}, {"B", "B", "B"}, {"AA", "AA"}, {"BB", "BB"}};                  // blinkers, blocks
  const uint32_t width = 192, height = 96;
  std::mt19937_64 random(17);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Grid expected = empty_grid(width, height);
    for (int k = 0; k < 14; ++k) {
      // Around a tile's edge or corner: a few cells either side of it.
      const auto& shape = shapes[random() % shapes.size()];
      const auto x = static_cast<uint32_t>(64 * (1 + random() % 2) - 4 + random() % 7);
      const auto y = static_cast<uint32_t>(32 * (1 + random() % 2) - 4 + random() % 7);
      for (size_t r = 0; r < shape.size(); ++r)
        for (size_t c = 0; c < shape[r].size(); ++c)
          if (shape[r][c] != '.')
            expected.at(x + static_cast<uint32_t>(c), y + static_cast<uint32_t>(r)) =
                static_cast<uint8_t>(shape[r][c] - 'A' + 1);
    }
    const int action = round % 4;
    for (bool torus : {true, false}) {
      SCOPED_TRACE(torus ? "torus" : "plane");
      Grid now = expected;
      Simulation sim;
      EXPECT_TRUE(start_simulation(sim, field_of(now, 2, torus), rules, static_cast<CollisionAction>(action), 2, true));
      // On the plane, until the first glider could reach the model's seam.
      const int generations = torus ? 240 : 100;
      for (int g = 1; g <= generations; ++g) {
        EXPECT_TRUE(advance(sim));
        now = model_generation(now, model, action);
        const StateCounts counted = count_states(sim.field);
        uint64_t live = 0, expected_live = 0;
        for (unsigned s = 1; s <= 2; ++s) live += counted.counts[s];
        for (uint8_t c : now.cells) expected_live += c != 0;
        const bool same = grid_of(sim.field, width, height).cells == now.cells && live == expected_live &&
                          sim.counts.counts[1] == counted.counts[1] && sim.counts.counts[2] == counted.counts[2];
        if (!same) {
          ADD_FAILURE() << "generation " << g;
          break;
        }
      }
      stop_simulation(sim);
    }
  }
}

}  // namespace
