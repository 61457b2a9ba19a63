#include "arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The names cellquilt-golly refuses are checked end to end with it.
TEST(ValidRuleName, AcceptsNamesGollyCanFind) {
  for (const char* name : {"Q", "Quilt_3-b", "quilt", "0123456789"})
    EXPECT_TRUE(valid_rule_name(name)) << name;
  EXPECT_TRUE(valid_rule_name(std::string(64, 'Q')));
}

}  // namespace
