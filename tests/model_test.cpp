// Every table of a small rules list checked against the plain model: each
// line is a change the combined rule makes, each changing pair of centre and
// neighbourhood is covered by exactly one line of its rotation class, and the
// lines come by increasing neighbourhood index, then centre state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "model.h"
#include "program.h"

namespace {

// The list is passed to the program and expected back in its header. rules[i] governs state i + 1,
// so n rules make n + 1 states.
struct ModelCase {
  std::string list;
  std::vector<ModelRule> rules;  // the same rules as masks, read by hand
};

// Bit n of a mask stands for n neighbours: life has birth 8 = 1 << 3 and survival 12 = bits 2 and
// 3. In 23/36 survival comes first, hence birth 72 = 64 + 8.
const ModelCase CASES[] = {
    {"life", {{8, 12}}},
    {"seeds", {{4, 0}}},
    {"B/S", {{0, 0}}},
    {"B1/S012345678", {{2, 511}}},
    {"B8/S0", {{256, 1}}},
    {"life,seeds", {{8, 12}, {4, 0}}},
    {"seeds,life", {{4, 0}, {8, 12}}},
    {"life,life", {{8, 12}, {8, 12}}},
    {"B1,B1", {{2, 0}, {2, 0}}},
    {"23/36,B12S5", {{72, 12}, {6, 32}}},
    {"life,seeds,23/36", {{8, 12}, {4, 0}, {72, 12}}},
    {"B1,B2S12,B1S8", {{2, 0}, {4, 6}, {2, 256}}},
    {"seeds,seeds,seeds", {{4, 0}, {4, 0}, {4, 0}}},
};

// d1 is the most significant digit: with 3 states, 0 0 0 0 0 0 1 2 gives 1 * 3 + 2 = 5.
unsigned index_of(const int digits[8], int state_count) {
  unsigned index = 0;
  for (int k = 0; k < 8; ++k) index = index * state_count + digits[k];
  return index;
}

// Inverse of index_of, taking remainders from d8 back to d1.
void digits_of(unsigned index, int state_count, int digits[8]) {
  for (int k = 7; k >= 0; --k) {
    digits[k] = static_cast<int>(index % state_count);
    index /= state_count;
  }
}

// Rotation by 0 is the index itself, so r starts from 1. With 2 states, 128 is 10000000 and gives
// 1.
unsigned smallest_rotation(unsigned index, int state_count) {
  int digits[8];
  digits_of(index, state_count, digits);
  unsigned smallest = index;
  for (int r = 1; r < 8; ++r) {
    int rotated[8];
    for (int k = 0; k < 8; ++k) rotated[k] = digits[(k + r) % 8];
    smallest = std::min(smallest, index_of(rotated, state_count));
  }
  return smallest;
}

// A failed ASSERT leaves only this function, so the caller still goes on to the next table.
void check_table(const ModelCase& c, int action) {
  const ProgramResult run = run_cellquilt({std::to_string(action), c.list});
  ASSERT_EQ(run.status, 0) << run.err;
  const int state_count = static_cast<int>(c.rules.size()) + 1;
  const std::string header = "# " + c.list + "\nMoore\nstates " + std::to_string(state_count) + "\n";
  // Once this holds, the output is at least as long as the header, so the substr below cannot
  // throw.
  ASSERT_EQ(run.out.compare(0, header.size(), header), 0);

  std::istringstream lines(run.out.substr(header.size()));
  std::string line;
  std::set<std::pair<int, unsigned>> written;  // (centre, neighbourhood index)
  long previous = -1;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.size(), 10u) << line;
    const int centre = model_state_of_centre_char(line[0]);
    int digits[8];
    for (int k = 0; k < 8; ++k) digits[k] = model_state_of_neighbour_char(line[1 + k]);
    const int new_state = model_state_of_centre_char(line[9]);
    // The model uses states as indexes into its rules and counts, so they must be in range before
    // it is asked.
    for (int s : {centre, new_state}) ASSERT_TRUE(s >= 0 && s < state_count) << line;
    for (int d : digits) ASSERT_TRUE(d >= 0 && d < state_count) << line;

    ASSERT_NE(new_state, centre) << line;
    ASSERT_EQ(model_next_state(c.rules, action, centre, digits), new_state) << line;
    const unsigned index = index_of(digits, state_count);
    ASSERT_EQ(smallest_rotation(index, state_count), index) << line;
    // As centre < state_count, this key sorts by index first, then centre: with 3 states, index 5
    // centre 2 gives 17 and index 6 centre 0 gives 18. Asking for a strict increase also refuses
    // repeated lines.
    const long order = static_cast<long>(index) * state_count + centre;
    ASSERT_GT(order, previous) << "out of order: " << line;
    previous = order;
    written.insert({centre, index});
  }

  size_t changing_classes = 0;
  // pow works in floating point; adding 0.5 keeps the cast from cutting a result just below the
  // whole number.
  const unsigned neighbourhoods = static_cast<unsigned>(std::pow(state_count, 8) + 0.5);
  for (unsigned index = 0; index < neighbourhoods; ++index) {
    int digits[8];
    digits_of(index, state_count, digits);
    const bool smallest = smallest_rotation(index, state_count) == index;
    for (int centre = 0; centre < state_count; ++centre) {
      if (model_next_state(c.rules, action, centre, digits) == centre) continue;
      const unsigned line_index = smallest_rotation(index, state_count);
      ASSERT_TRUE(written.count({centre, line_index}))
          << "no line for centre " << centre << " neighbourhood " << index;
      // Counted at the smallest member alone, so a class adds one per changing centre however many
      // rotations it has.
      if (smallest) ++changing_classes;
    }
  }
  EXPECT_EQ(written.size(), changing_classes);
}

TEST(TableModel, EveryLineAndEveryChangeOfSmallListsUnderEveryAction) {
  for (const ModelCase& c : CASES) {
    for (int action = 0; action <= 3; ++action) {
      SCOPED_TRACE(c.list + " action " + std::to_string(action));
      check_table(c, action);
    }
  }
}

}  // namespace
