/*
 * Turns version texts into lists of numbers and decides which of two is newer. A text passes
 * through trim, the cut at the first "-" or "+", the split at the dots and read_part;
 * version_is_newer then walks both lists in step. Unreadable numbers become 0 instead of an error,
 * so odd text still gets an answer.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace vzl::update {
namespace {

// The Unicode White_Space characters, as code points.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of one well-formed UTF-8 sequence; U+FFFD for a four-byte
// one, since no white space lies beyond U+3000.
char32_t decode(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (s.size()) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return 0xFFFD;
  }
}

// Length of the UTF-8 sequence that begins with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string_view trim(std::string_view s) {
  // From the front.
  while (!s.empty()) {
    std::size_t n = sequence_length(static_cast<unsigned char>(s[0]));
    // The size test comes first, so the range stays inside the text when a sequence is cut off.
    // Such a sequence ends the trimming and is kept.
    if (n > s.size() || !std::all_of(s.begin() + 1, s.begin() + static_cast<std::ptrdiff_t>(n),
                                     [](char c) { return is_continuation(static_cast<unsigned char>(c)); }))
      break;
    if (!is_white_space(decode(s.substr(0, n)))) break;
    s.remove_prefix(n);
  }
  // From the back: find the lead byte of the last sequence.
  while (!s.empty()) {
    // Steps back over at most three continuation bytes. U+3000 is E3 80 80: start moves two back
    // to E3, n is 3 and matches the lead byte.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    std::size_t n = s.size() - start;
    if (sequence_length(static_cast<unsigned char>(s[start])) != n) break;
    if (!is_white_space(decode(s.substr(start)))) break;
    s.remove_suffix(n);
  }
  return s;
}

std::uint64_t read_part(std::string_view part) {
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the largest value and reads
  // as 0.
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
  text = trim(text);
  // "1.2.0-beta" therefore reads as 1.2.0 and compares equal to it.
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<std::uint64_t> numbers;
  for (;;) {
    std::size_t dot = text.find('.');
    // Without a dot, substr takes the rest, so even an empty text yields one 0; "1..2" gives 1, 0,
    // 2.
    numbers.push_back(read_part(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

bool version_is_newer(std::string_view current, std::string_view candidate) {
  std::vector<std::uint64_t> a = parse_version(current), b = parse_version(candidate);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // Padding makes "1.2" equal to "1.2.0", and comparing numbers puts "1.10" after "1.9".
    std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return y > x;
  }
  return false;
}

}  // namespace vzl::update
