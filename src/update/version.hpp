#pragma once
// Launcher version numbers: read as lists of numbers and compared position by
// position.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vzl::update {

// The numbers of a version text: white space trimmed, the text cut before the
// first "-" or "+", split at every "."; a part that is empty, holds anything
// but the digits 0-9 or exceeds the largest unsigned 64-bit value reads as 0.
std::vector<std::uint64_t> parse_version(std::string_view text);

// Whether `candidate` is newer than `current`: at the first position where
// the numbers differ (a missing position counts as 0), the greater wins; equal
// versions are not newer.
bool version_is_newer(std::string_view current, std::string_view candidate);

}  // namespace vzl::update
