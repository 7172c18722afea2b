#include "core/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"

namespace vzl::core {
namespace {

// Folders nearer the top than this keep their descriptor while the walk is
// below them; deeper ones are closed and reopened through "..".
constexpr std::size_t kKeepOpen = 32;

[[noreturn]] void fail(int err) { throw Error(os_error(err)); }

struct Frame {
  Fd fd;
  std::string name;  // in its parent
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> folders;  // subfolders still to visit
  std::size_t next = 0;
};

// Opens a folder without following a link; false when it is gone.
bool open_folder(int parent, const std::string& name, Frame& frame) {
  Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return false;
    fail(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(errno);
  frame.fd = std::move(fd);
  frame.name = name;
  frame.dev = st.st_dev;
  frame.ino = st.st_ino;
  return true;
}

// Reads the names of an open folder, then hands every entry that is not a
// folder to the visitor and keeps the folders for later.
bool list(Frame& frame, std::size_t depth, const TreeVisitor& visitor) {
  Fd dup(::fcntl(frame.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!dup) fail(errno);
  DIR* dir = ::fdopendir(dup.get());
  if (!dir) fail(errno);
  dup.release();  // now owned by the directory stream
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) fail(err);
  for (auto& n : names) {
    struct stat st {};
    if (::fstatat(frame.fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      fail(errno);
    }
    if (S_ISDIR(st.st_mode))
      frame.folders.push_back(std::move(n));
    else if (visitor.entry && !visitor.entry(frame.fd.get(), n, st, depth + 1))
      return false;
  }
  return true;
}

}  // namespace

bool walk_tree(int parent, const std::string& name, const TreeVisitor& visitor) {
  std::vector<Frame> stack;
  Frame top;
  if (!open_folder(parent, name, top)) fail(ENOENT);
  stack.push_back(std::move(top));
  if (!list(stack.back(), 0, visitor)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::size_t depth = stack.size() - 1;
    if (f.next < f.folders.size()) {
      Frame child;
      if (!open_folder(f.fd.get(), f.folders[f.next++], child)) continue;
      if (depth >= kKeepOpen) f.fd.reset();
      stack.push_back(std::move(child));
      if (!list(stack.back(), depth + 1, visitor)) return false;
      continue;
    }
    Frame done = std::move(f);
    stack.pop_back();
    int parent_fd = parent;
    if (!stack.empty()) {
      Frame& up = stack.back();
      if (!up.fd) {
        // Back up through "..", which must still be the folder we came from.
        Fd fd(::openat(done.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != up.dev || st.st_ino != up.ino)
          throw Error("The folder \"" + up.name + "\" was moved while it was being walked.");
        up.fd = std::move(fd);
      }
      parent_fd = up.fd.get();
    }
    done.fd.reset();
    if (visitor.folder_done && !visitor.folder_done(parent_fd, done.name, depth)) return false;
  }
  return true;
}

void remove_tree_at(int parent, const std::string& name) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0) fail(errno);
    return;
  }
  TreeVisitor remove;
  remove.entry = [](int dir, const std::string& n, const struct stat&, std::size_t) {
    if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) fail(errno);
    return true;
  };
  remove.folder_done = [](int dir, const std::string& n, std::size_t) {
    if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail(errno);
    return true;
  };
  walk_tree(parent, name, remove);
}

}  // namespace vzl::core
