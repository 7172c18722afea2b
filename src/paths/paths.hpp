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

// Opens the regular file that safe_join(base, relative) names for reading
// (core::open_regular_below): a symbolic link put anywhere along the path
// after the check that leads out of `base` is refused as well. Answers the
// descriptor, or -1 with errno: EXDEV for a refused path or a link that leads
// out, ENOENT when nothing is there, EISDIR or EINVAL for a folder, pipe or
// device in the file's place.
int open_joined(const std::filesystem::path& base, std::string_view relative);

// A folder or file named by a command's argument or a record, as a path.
// Fails with a clear error when the text holds a NUL character, which every
// system call would silently cut the path at.
std::filesystem::path from_text(std::string_view text);

}  // namespace vzl::paths
