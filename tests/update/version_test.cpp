/*
 * Checks how version strings become lists of numbers and how two versions are ordered.
 * parse_version does not reject odd input: a part that is not a plain number within u64 counts as
 * 0, so v1.0 reads as 0.0 and is not newer than 0.8.17. version_is_newer goes by number, not by
 * text.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace vzl::update {
namespace {

using Numbers = std::vector<std::uint64_t>;

TEST(ParseVersion, ReadsTheNumbersBeforeAnyPreReleaseOrBuildPart) {
  const std::vector<std::pair<std::string, Numbers>> cases = {
      {"0.8.17", {0, 8, 17}},
      {" \t1.2.3-beta.4\n", {1, 2, 3}},
      {"\u00a0\u30001.2\u2028", {1, 2}},  // Unicode white space at both ends
      {"1.2+7", {1, 2}},
      {"1..2", {1, 0, 2}},
      {"1.2.", {1, 2, 0}},
      {"v1.0", {0, 0}},
      {"007.1", {7, 1}},
      {"", {0}},
      {"18446744073709551615.1", {18446744073709551615u, 1}},
      {"18446744073709551616.1", {0, 1}},  // above the largest u64
      {"1.+2", {1, 0}},
      {"1 .2", {0, 2}},
      {"\xe2\x80\x8b"
       "1",
       {0}},  // a zero-width space is not white space
  };
  for (const auto& [text, numbers] : cases) EXPECT_EQ(parse_version(text), numbers) << text;
}

TEST(VersionIsNewer, ComparesPositionByPositionAsNumbers) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  };
  // Missing positions count as 0, so 0.8.17 equals 0.8.17.0. 0.10.0 is newer because 10 is above 8
  // as a number, and 0.8.18-rc.1 because 18 is above 17 and the pre-release part is ignored.
  const Case cases[] = {
      {"0.8.17", "0.8.17", false},     {"0.8.17", "0.8.17.0", false}, {"0.8.17", "0.8.17.1", true},
      {"0.8.17", "0.8.18-rc.1", true}, {"0.8.17", "0.8.17+5", false}, {"0.8.17", "v1.0.0", false},
      {"0.8.17", "0.10.0", true},      {"0.8.17", "0.8.9", false},    {"0.8.17", "18446744073709551616.0.0", false},
      {"0.8.17", "1", true},           {"0.8.17.1", "0.8.17", false}, {"", "0.0.1", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_is_newer(c.current, c.candidate), c.newer) << c.current << " < " << c.candidate;
}

}  // namespace
}  // namespace vzl::update
