#include "core/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"

namespace vzl::core {
namespace {

// Folders nearer the top than this keep their descriptor while the walk is
// below them; deeper ones are closed and reopened through "..".
constexpr std::size_t kKeepOpen = 32;

[[noreturn]] void fail(int err) { throw Error(os_error(err)); }

struct Frame {
  int fd = -1;
  std::string name;  // in its parent
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> folders;  // subfolders still to visit
  std::size_t next = 0;
};

// Opens a folder without following a link; -1 when it is gone.
int open_folder(int parent, const std::string& name, Frame& frame) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    fail(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    fail(err);
  }
  frame.fd = fd;
  frame.name = name;
  frame.dev = st.st_dev;
  frame.ino = st.st_ino;
  return fd;
}

// Reads the names of an open folder, then hands every entry that is not a
// folder to the visitor and keeps the folders for later.
bool list(Frame& frame, std::size_t depth, const TreeVisitor& visitor) {
  int dup = ::fcntl(frame.fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) fail(errno);
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    int err = errno;
    ::close(dup);
    fail(err);
  }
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
    if (::fstatat(frame.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      fail(errno);
    }
    if (S_ISDIR(st.st_mode))
      frame.folders.push_back(std::move(n));
    else if (visitor.entry && !visitor.entry(frame.fd, n, st, depth + 1))
      return false;
  }
  return true;
}

struct Stack {
  std::vector<Frame> frames;
  ~Stack() {
    for (auto& f : frames)
      if (f.fd >= 0) ::close(f.fd);
  }
};

}  // namespace

bool walk_tree(int parent, const std::string& name, const TreeVisitor& visitor) {
  Stack stack;
  Frame top;
  if (open_folder(parent, name, top) < 0) fail(ENOENT);
  stack.frames.push_back(std::move(top));
  if (!list(stack.frames.back(), 0, visitor)) return false;
  while (!stack.frames.empty()) {
    Frame& f = stack.frames.back();
    const std::size_t depth = stack.frames.size() - 1;
    if (f.next < f.folders.size()) {
      Frame child;
      if (open_folder(f.fd, f.folders[f.next++], child) < 0) continue;
      if (depth >= kKeepOpen) {
        ::close(f.fd);
        f.fd = -1;
      }
      stack.frames.push_back(std::move(child));
      if (!list(stack.frames.back(), depth + 1, visitor)) return false;
      continue;
    }
    Frame done = std::move(f);
    stack.frames.pop_back();
    int done_fd = done.fd;
    int parent_fd = parent;
    if (!stack.frames.empty()) {
      Frame& up = stack.frames.back();
      if (up.fd < 0) {
        // Back up through "..", which must still be the folder we came from.
        int fd = ::openat(done_fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != up.dev || st.st_ino != up.ino) {
          if (fd >= 0) ::close(fd);
          ::close(done_fd);
          throw Error("The folder \"" + up.name + "\" was moved while it was being walked.");
        }
        up.fd = fd;
      }
      parent_fd = up.fd;
    }
    ::close(done_fd);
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
