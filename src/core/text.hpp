#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vzl::core {

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text with only the ASCII letters A-Z lower-cased.
std::string ascii_lower(std::string_view text);

// Full Unicode lower-case mapping of UTF-8 text (one character may become
// several); invalid sequences become U+FFFD.
std::string to_lower(std::string_view text);

// Lower-case hexadecimal digits of the bytes, two per byte.
std::string to_hex(std::span<const unsigned char> bytes);

}  // namespace vzl::core
