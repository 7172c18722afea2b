#pragma once
// Deleting a whole folder: the one guarded recursive delete.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vzl::core {

// A folder that a deletion must never reach, and how to name it in the refusal.
struct KeepFolder {
  std::filesystem::path folder;
  std::string what;  // e.g. "the install of \"g\" (pc)"
};

// Deletes `folder` and everything in it without following any link (a link in
// its place is removed itself; anything else that is not a folder is refused
// with ENOTDIR), holding a bounded number of descriptors however deep the tree
// is. Refuses, with "Refusing to delete "<folder>": <why>.", a path that holds
// a NUL character, is not absolute or has "." or ".." components, the root,
// the home folder or a folder holding it, and `data_dir` or a folder holding
// it (an empty `data_dir` is not checked); also a folder holding one of `keep`
// (as written or with links resolved), and, when `marker` is not empty, a
// folder with a file of that name anywhere below its own top level. Linked
// parent folders are resolved before the checks. Fails with the operating
// system's error of the first entry that cannot be removed.
void remove_tree(const std::filesystem::path& folder, const std::filesystem::path& data_dir,
                 const std::vector<KeepFolder>& keep = {}, std::string_view marker = {});

}  // namespace vzl::core
