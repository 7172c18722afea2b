#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vzl::paths {

// Puts a relative path from outside (a manifest, a bundle, a sprite request)
// below `base`, or gives no value when it could leave it. Backslashes count as
// slashes; the text must not be empty or begin with "/"; repeated separators
// and "." components after the first are dropped; every other component must
// be a plain name (not "..", not a leading ".", no NUL byte). The result must
// also stay below `base` once the symbolic links that already exist along it
// are resolved.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view relative);

}  // namespace vzl::paths
