/*
 * Turns labelled bytes into UTF-8 in two steps: the label is looked up in one constant table, then
 * the entry found picks the decoder. UTF-8, "replacement" and "x-user-defined" are decoded without
 * iconv, the other entries through it. charset_param only cuts a label out of a header value and
 * does not check it, so an unknown label shows up first in the lookup.
 */
#include "core/charset.hpp"

#include <iconv.h>

#include <cerrno>
#include <utility>

#include "core/text.hpp"

namespace vzl::core {
namespace {

struct Encoding {
  const char* name;   // the standard's name
  // Entries with null here must be caught by name in decode_text, before iconv_open would receive
  // the null. Two entries may share a converter, as ISO-8859-8 and ISO-8859-8-I do: their bytes
  // map alike.
  const char* iconv;  // glibc's name for it; null where decoded by hand
  // Must be written in lower case: find_encoding lowers the wanted label, not these, so a capital
  // here would never match.
  std::initializer_list<const char*> labels;
};

// The encodings of the WHATWG Encoding Standard and every label it gives them.
const Encoding kEncodings[] = {
    {"UTF-8", nullptr, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2",
     "ISO-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
      "latin2"}},
    {"ISO-8859-3",
     "ISO-8859-3",
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
      "latin3"}},
    {"ISO-8859-4",
     "ISO-8859-4",
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
      "latin4"}},
    {"ISO-8859-5",
     "ISO-8859-5",
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
      "iso_8859-5:1988"}},
    {"ISO-8859-6",
     "ISO-8859-6",
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e",
      "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7",
     "ISO-8859-7",
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597",
      "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8",
     "ISO-8859-8",
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598",
      "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10",
     "ISO-8859-10",
     {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
    {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
    {"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", "CP874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252",
     "CP1252",
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
      "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254",
     "CP1254",
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
      "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"GBK",
     "GBK",
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    {"gb18030", "GB18030", {"gb18030"}},
    {"Big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS",
     "CP932",
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"EUC-KR",
     "CP949",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
      "ksc_5601", "windows-949"}},
    {"replacement",
     nullptr,
     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE", "UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", nullptr, {"x-user-defined"}},
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The five ASCII white space characters of the WHATWG standards; vertical tab is not among them,
// which is why isspace would not do.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns a view into the caller's buffer, so the result lives no longer than that; input of
// nothing but white space gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Scans the table in order and returns a pointer into it, valid for the whole run. An empty label
// matches no entry and gives null.
const Encoding* find_encoding(std::string_view label) {
  const std::string wanted = ascii_lower(trim(label));
  for (const auto& e : kEncodings)
    for (const char* l : e.labels)
      if (wanted == l) return &e;
  return nullptr;
}

// Writes one code point as one to three UTF-8 bytes, so cp must not exceed 0xFFFF; there is no
// four-byte branch. For example 0xF780 becomes EF 9E 80.
void append_code_point(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes below 0x80 are ASCII, the others map to U+F780 and up.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  // The highest byte, 0xFF, gives 0xF780 + 0x7F = 0xF7FF, well inside the three-byte range of
  // append_code_point.
  for (unsigned char b : bytes) append_code_point(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
  return out;
}

// Decodes with iconv; a sequence iconv refuses becomes U+FFFD and decoding
// goes on with the next byte.
std::string decode_iconv(std::string_view bytes, const char* from) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  // When iconv does not know the encoding, the bytes are read as UTF-8 instead of failing the
  // call.
  if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(bytes);
  std::string out;
  char buf[8192];
  // iconv's signature wants a non-const pointer, but it only moves the pointer along and does not
  // write to the input.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t rc = ::iconv(cd, &in, &in_left, &o, &o_left);
    // Saved at once, because the append below may allocate and change errno.
    const int err = errno;
    // Done before looking at the error: iconv may have converted part of the input before it
    // stopped, and that output must be kept.
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (rc != static_cast<std::size_t>(-1)) continue;
    // The output buffer is full, which is no fault of the input: in and in_left already stand
    // behind what was converted, and the next round starts with an empty buffer.
    if (err == E2BIG) continue;
    if (err == EILSEQ) {
      out += kReplacement;
      // Skipping exactly one byte guarantees progress and lets the following bytes be decoded
      // again: in EUC-JP, "a", 0xFF, "b" gives "a", U+FFFD, "b". The iconv call after it returns
      // the converter to its initial state.
      ++in;
      --in_left;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {  // EINVAL: the input ends inside a sequence
      // The whole unfinished tail becomes a single U+FFFD, however many bytes it has.
      out += kReplacement;
      break;
    }
  }
  // The closing call with null input makes the converter hand over a character it held back to see
  // what follows, as BIG5-HKSCS does; without it the last character of a text could be lost.
  char* o = buf;
  std::size_t o_left = sizeof buf;
  ::iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, static_cast<std::size_t>(o - buf));
  ::iconv_close(cd);
  return out;
}

}  // namespace

// Returns the standard's name, which can differ from the label: "latin1" gives "windows-1252" and
// "utf-16" gives "UTF-16LE".
std::optional<std::string> encoding_for_label(std::string_view label) {
  const Encoding* e = find_encoding(label);
  if (!e) return std::nullopt;
  return std::string(e->name);
}

// Walks the parameters after the first ';', so the media type itself is never examined. The first
// parameter named charset wins, and one with nothing after '=' gives an empty string, not an empty
// optional.
std::optional<std::string> charset_param(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t end = rest.find(';');
    // Without a further ';' end is npos, and substr then takes the whole remainder.
    std::string_view param = trim(rest.substr(0, end));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // Turns end, counted from behind the current ';', back into a position in content_type. In
    // "a/b;x=1;charset=l2" at is 3 and end is 3, so the next ';' is at 3 + 1 + 3 = 7.
    at = end == std::string_view::npos ? end : at + 1 + end;
  }
  return std::nullopt;
}

std::string decode_text(std::string_view bytes, std::string_view label) {
  const Encoding* e = find_encoding(label);
  // An unknown label is given the name UTF-8 and returns on the next line, so e is not null by the
  // time e->iconv is read.
  const std::string_view name = e ? e->name : "UTF-8";
  if (name == "UTF-8") return lossy_utf8(bytes);
  // These encodings are deliberately not decoded: as in the WHATWG standard, any non-empty input
  // gives one U+FFFD for the whole text.
  if (name == "replacement") return bytes.empty() ? std::string() : std::string(kReplacement);
  if (name == "x-user-defined") return decode_user_defined(bytes);
  return decode_iconv(bytes, e->iconv);
}

}  // namespace vzl::core
