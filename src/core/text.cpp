/*
 * Checks, repairs and lower-cases UTF-8 text and writes bytes as hexadecimal digits. Validation
 * and full lower-casing rely on ICU, while the repair walks the bytes itself. Lower-casing takes
 * an ASCII short cut where it can, and otherwise goes from UTF-8 to UTF-16, through the case
 * mapping and back. The functions keep no state between calls.
 */
#include "core/text.hpp"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <string>

#include "core/error.hpp"

namespace vzl::core {

bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t n = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < n;) {
    UChar32 c = 0;
    // Moves i past one sequence and sets c negative when it is ill-formed, a cut-off end included.
    U8_NEXT(bytes, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode table 3-7).
    std::size_t len = 0;
    // The narrowed ranges shut out overlong forms after E0 and F0, surrogates after ED and values
    // above U+10FFFF after F4; a lead byte matching no branch keeps len 0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c == 0xE0)
      len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
      len = 3;
    else if (c == 0xED)
      len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
      len = 3;
    else if (c == 0xF0)
      len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      len = 4;
    else if (c == 0xF4)
      len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; an incomplete one becomes one U+FFFD.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = byte(i + k);
      bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++k;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    // k is at least 1, so the loop advances, and the byte that broke a sequence is read afresh: E2
    // 82 41 gives one U+FFFD and then "A".
    i += k;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(text);
  if (text.size() > INT32_MAX / 4) throw Error("Text too long.");
  const auto size = static_cast<int32_t>(text.size());
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  // Sizing pass: with no buffer, ICU reports an overflow and the needed length. err must be reset
  // afterwards, as ICU calls do nothing when handed a failure code.
  u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), size, 0xFFFD, nullptr, &err);
  std::u16string src(static_cast<std::size_t>(len16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(src.data(), len16, nullptr, text.data(), size, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) throw Error("Invalid text.");

  std::u16string low(src.size() + 16, u'\0');
  err = U_ZERO_ERROR;
  int32_t n = u_strToLower(low.data(), static_cast<int32_t>(low.size()), src.data(), len16, "", &err);
  // Lower-casing can lengthen text: U+0130 becomes two units, so 18 of them need 36 and find 34. n
  // then holds the exact size for a second try.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    low.assign(static_cast<std::size_t>(n), u'\0');
    err = U_ZERO_ERROR;
    n = u_strToLower(low.data(), n, src.data(), len16, "", &err);
  }
  if (U_FAILURE(err)) throw Error("Invalid text.");

  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &len8, low.data(), n, &err);
  std::string out(static_cast<std::size_t>(len8), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, nullptr, low.data(), n, &err);
  if (U_FAILURE(err)) throw Error("Invalid text.");
  return out;
}

std::string to_hex(std::span<const unsigned char> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high four bits come first: 0x0A gives "0a".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace vzl::core
