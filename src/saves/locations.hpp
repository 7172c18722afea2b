#pragma once
// File-system guards of save protection: which folders may be save folders,
// which relative paths from a snapshot may be joined, how a save folder is
// listed and how a folder tree is deleted.
#include <filesystem>
#include <string>
#include <vector>

namespace vzl::saves {

// Refuses with "Save folders cannot contain symbolic links." when `path` or
// one of its ancestors is a symbolic link. With `above` (an ancestor of
// `path`), only the components below `above` are examined: paths inside the
// save store are checked below the data folder, whose own ancestors (often
// links on Linux, e.g. ~/.local/share) are the user's business. Entries that
// do not exist or cannot be examined are passed over.
void check_no_symlinks(const std::filesystem::path& path, const std::filesystem::path& above = {});

// Throws the operating system's text for `ec`.
[[noreturn]] void fail(const std::error_code& ec);

// The data folder a save database lies in (db is <data>/save-backups/<hash>).
std::filesystem::path data_folder_of(const std::filesystem::path& db);

// check_no_symlinks for a path inside the save store of `db`.
void check_store_path(const std::filesystem::path& db, const std::filesystem::path& path);

}  // namespace vzl::saves

namespace vzl::saves::locations {

// Creates `db`, then answers the canonical form of every root, in order.
// Refuses a root that is not a folder or is "/" ("Choose a game's save
// folder."), roots that equal or contain each other or the save database
// ("Save folders must not overlap each other or backup storage."), and links.
std::vector<std::string> validate_roots(const std::filesystem::path& db, const std::vector<std::string>& roots);

// Refuses ("Unsafe path in backup.") a relative path read from a snapshot
// manifest that is empty or absolute, starts with a "." component, has any
// ".." component or a NUL byte.
void check_relative(const std::string& relative);

// `root` joined with a relative path read from a snapshot manifest. Refuses
// ("Unsafe path in backup.") an empty or absolute path, a leading "." or any
// ".." component, and a NUL byte; links along the result are refused too.
// `above` bounds the link check as for check_no_symlinks.
std::filesystem::path safe_relative(const std::filesystem::path& root, const std::string& relative,
                                    const std::filesystem::path& above = {});

// How a walk treats a name that is not valid UTF-8.
enum class Names {
  Lossy,  // listed in its lossy UTF-8 form
  Exact,  // ends the walk with an error naming the file, which can then be renamed
};

// The relative paths of every regular file below `root`, in ascending byte
// order. A link ends the walk with the link error, anything that is neither
// a folder nor a regular file with "Unsupported file type in saves.".
// `root` is checked for links (below `above`), every entry met below it too.
std::vector<std::string> walk(const std::filesystem::path& root, const std::filesystem::path& above = {},
                              Names names = Names::Lossy);

// Deletes a folder tree (core::remove_tree, no links followed), but only
// after walk() of it succeeded; a path whose metadata cannot be read is
// nothing to do. `above`, when given, is the data folder, which is never
// deleted.
void remove_tree(const std::filesystem::path& path, const std::filesystem::path& above = {});

}  // namespace vzl::saves::locations
