#pragma once
// Deleting a whole folder: the one guarded recursive delete.
#include <filesystem>

namespace vzl::core {

// Deletes `folder` and everything in it without following any link (a link in
// its place is removed itself; anything else that is not a folder is refused
// with ENOTDIR). Refuses, with "Refusing to delete "<folder>": <why>.", a path
// that is not absolute, the root, the home folder or a folder holding it, and
// `data_dir` or a folder holding it (an empty `data_dir` is not checked).
// "..", "." and linked parent folders are resolved before the checks.
// Fails with the operating system's error of the first entry that cannot be
// removed.
void remove_tree(const std::filesystem::path& folder, const std::filesystem::path& data_dir);

}  // namespace vzl::core
