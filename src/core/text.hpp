#pragma once
#include <string>
#include <string_view>

namespace vzl::core {

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// Full Unicode lower-case mapping of UTF-8 text (one character may become
// several); invalid sequences become U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace vzl::core
