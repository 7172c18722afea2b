#pragma once
// Walking and removing folder trees without following symbolic links and
// with a bounded number of open descriptors, however deep the tree is.
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>

namespace vzl::core {

struct TreeVisitor {
  // Every entry that is not a folder (symbolic links included, never
  // followed): the folder it lies in (open), its name, its metadata and its
  // depth (1 for the entries of the walked folder itself). False stops the walk.
  std::function<bool(int dir, const std::string& name, const struct stat& st, std::size_t depth)> entry;
  // Every folder, the walked one last, once all it holds has been visited:
  // its parent (open), its name and its depth (0 for the walked folder).
  // False stops the walk.
  std::function<bool(int parent, const std::string& name, std::size_t depth)> folder_done;
};

// Walks the folder `name` of the open folder `parent` depth first. Entries
// and folders that vanish meanwhile are passed over; a folder that is moved
// while the walk is inside it ends the walk with an error, so it never goes on
// in another place. Other failures throw vzl::Error with the system's text.
// Answers false when a callback stopped the walk.
bool walk_tree(int parent, const std::string& name, const TreeVisitor& visitor);

// Removes `name` in the open folder `parent` with everything in it, never
// following a symbolic link (a link is removed itself). Throws vzl::Error with
// the system's text of the first failure.
void remove_tree_at(int parent, const std::string& name);

}  // namespace vzl::core
