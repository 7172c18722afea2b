#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"

namespace vzl::paths {

// Puts a relative path from outside (a manifest, a bundle, a sprite request)
// below `base`, or gives no value when it could leave it. Backslashes count as
// slashes; the text must not be empty or begin with "/"; repeated separators
// and "." components after the first are dropped; every other component must
// be a plain name (not "..", not a leading ".", no NUL byte). The result must
// also stay below `base` once the symbolic links that already exist along it
// are resolved.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view relative);

// The text check of safe_join alone, touching no file: the relative path as
// cleaned (separators and "." components dropped), or no value.
std::optional<std::filesystem::path> clean_relative(std::string_view relative);

// A folder opened once, below which many files named by outside paths are
// opened: each open is made relative to the folder's descriptor by the kernel
// in one call, and refuses to leave the folder through ".." or a symbolic
// link (an absolute link is refused even when it points back inside). Paths
// given are the clean_relative form.
class Folder {
 public:
  // Opens `base`, an existing folder (a link to one is followed); fails with
  // the operating system's error.
  explicit Folder(const std::filesystem::path& base);
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Whether `relative` stays below the folder once the links that exist along
  // it are followed (a missing part is taken as written, a link loop fails).
  bool contains(const std::filesystem::path& relative) const;
  // The index of the first of `relative` that contains refuses, if any. The
  // files of a folder found missing are settled by that one look.
  std::optional<std::size_t> first_outside(const std::vector<std::filesystem::path>& relative) const;

  // Opens the file at `relative` for writing like core::open_writable, its
  // missing folders made first: a link, pipe or device in the file's place is
  // replaced, a folder there fails (EISDIR). Answers a descriptor or -1 with
  // errno (EXDEV for a path that leaves the folder).
  int open_writable(const std::filesystem::path& relative, int flags, unsigned mode = 0666) const;

  // Flushes the files at `relative` (a link, pipe or device, or nothing at
  // all, is passed over) and every folder from theirs up to and with this
  // one, several files at once. A file whose flush fails fails the call once
  // the rest are flushed: "could not flush {path}: {error}", the first in
  // `relative`'s order; a folder's failure is ignored.
  void flush(const std::vector<std::filesystem::path>& relative) const;

 private:
  int open_beneath(const std::filesystem::path& relative, int flags, unsigned mode = 0) const;
  std::filesystem::path path_;
  core::Fd fd_;
};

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
