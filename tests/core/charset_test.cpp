/*
 * Follows a reply's charset from header to text: charset_param() takes the label out of a content
 * type, encoding_for_label() turns a label into an encoding name, and decode_text() uses a label
 * to turn bytes into UTF-8.
 */
#include "core/charset.hpp"

#include <gtest/gtest.h>

namespace vzl::core {
namespace {

TEST(Charset, LabelsNameTheirEncodingWhateverTheirCaseAndSpace) {
  // Some labels give a wider encoding than the one they name: latin1 and us-ascii both become
  // windows-1252, gb2312 becomes GBK.
  const std::pair<const char*, const char*> cases[] = {
      {"utf-8", "UTF-8"},
      {" UTF8 ", "UTF-8"},
      {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"cp1251", "windows-1251"},
      {"sjis", "Shift_JIS"},
      {"utf-16", "UTF-16LE"},
      {"iso-2022-kr", "replacement"},
      {"koi8-u", "KOI8-U"},
      {"x-mac-roman", "macintosh"},
      {"gb2312", "GBK"},
  };
  for (const auto& [label, name] : cases) EXPECT_EQ(encoding_for_label(label).value_or("none"), name) << label;
  EXPECT_FALSE(encoding_for_label("utf-7"));
  EXPECT_FALSE(encoding_for_label(""));
}

// The parameter name matches in any case, while the value keeps its own: Shift_JIS loses its
// quotes, not its capitals.
TEST(Charset, TheCharsetParameterIsFoundAmongOthersAndUnquoted) {
  EXPECT_EQ(charset_param("application/json; charset=windows-1252").value_or("none"), "windows-1252");
  EXPECT_EQ(charset_param("text/plain;format=flowed; CHARSET=\"Shift_JIS\"").value_or("none"), "Shift_JIS");
  EXPECT_FALSE(charset_param("application/json"));
  EXPECT_FALSE(charset_param("application/json; format=x"));
}

TEST(Charset, BodiesAreDecodedToUtf8) {
  // The UTF-16 row gives its length, 6, because a plain literal would end at the first zero byte;
  // its mark FF FE comes out as EF BB BF. The replacement encoding gives one U+FFFD for all three
  // bytes of abc.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"caf\xE9 \x80", "windows-1252", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"caf\xE9", "", "caf\xEF\xBF\xBD"},                 // no label: UTF-8, malformed byte replaced
      {"caf\xE9", "no-such-charset", "caf\xEF\xBF\xBD"},  // unknown label: UTF-8
      {"\xEF\xBB\xBFok", "utf-8", "\xEF\xBB\xBFok"},      // the byte-order mark stays
      {std::string("\xFF\xFEo\0k\0", 6), "utf-16le", "\xEF\xBB\xBFok"},
      {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},  // HIRAGANA LETTER A
      {"\xC1\xC2", "koi8-r", "\xD0\xB0\xD0\xB1"},
      {"\x82", "shift_jis", "\xEF\xBF\xBD"},  // cut inside a sequence
      {"abc", "replacement", "\xEF\xBF\xBD"},
      {"a\x80", "x-user-defined", "a\xEF\x9E\x80"},
  };
  for (const auto& [bytes, label, text] : cases) EXPECT_EQ(decode_text(bytes, label), text) << label;
}

}  // namespace
}  // namespace vzl::core
