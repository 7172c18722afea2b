#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vzl::core {
namespace {

TEST(LowerText, IsFullUnicodeLowerCasing) {
  EXPECT_EQ(to_lower("\xC3\x84PFEL.EXE"), "\xC3\xA4pfel.exe");  // Ä
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                 // İ becomes two code points
  EXPECT_EQ(to_lower("\xE2\x84\xAA"), "k");                     // Kelvin sign
}

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

}  // namespace
}  // namespace vzl::core
