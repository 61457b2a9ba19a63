// The documents that come with the programs agree with the build.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened yields an empty string, not an error, so a wrong name shows up as
// failed expectations in the test below.
std::string read_source_file(const std::string& name) {
  std::ifstream file(std::string(CELLQUILT_SOURCE_DIR) + "/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Documents, ManPagesAndChangelogShowTheProjectVersion) {
  for (const char* page : {"cellquilt.1", "cellquilt-golly.1", "cellquilt-run.1", "cellquilt-match.1"}) {
    SCOPED_TRACE(page);
    const std::string text = read_source_file(page);
    const std::string th = text.substr(0, text.find('\n'));
    // Searching backwards from position 0 can match at position 0 alone, so this tests for a
    // prefix.
    EXPECT_EQ(th.rfind(".TH ", 0), 0u) << th;
    EXPECT_NE(th.find(" \"cellquilt " CELLQUILT_VERSION "\" "), std::string::npos) << th;
  }
  const std::string changelog = read_source_file("CHANGELOG.md");
  EXPECT_NE(changelog.find("\n## " CELLQUILT_VERSION), std::string::npos);
}

}  // namespace
