#include "install/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <numeric>
#include <utility>

#include "commands/context/events.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/pool.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "install/index.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> folder_id(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

// What a walk may do with one entry.
enum class Kind { Folder, File, Other };

// The walks' shared rules: links are followed only inside the root, and a
// folder that is already being walked (a cycle) is not entered again.
struct Walker {
  fs::path real_root;
  std::vector<FolderId> open_folders;

  // Kind of `entry` with links followed; a link that leads outside the root,
  // or nowhere, is Other. Throws only when the entry itself cannot be read.
  Kind kind(const fs::path& entry, bool& is_link) {
    std::error_code ec;
    fs::file_status own = fs::symlink_status(entry, ec);
    if (ec) throw Error(core::os_error(ec.value()));
    is_link = fs::is_symlink(own);
    fs::file_status st = own;
    if (is_link) {
      fs::path target = fs::canonical(entry, ec);
      if (ec || !core::is_within(real_root, target)) return Kind::Other;
      st = fs::status(entry, ec);
      if (ec) return Kind::Other;
    }
    if (fs::is_directory(st)) return Kind::Folder;
    if (fs::is_regular_file(st)) return Kind::File;
    return Kind::Other;
  }

  // Marks a folder as being walked; false when it already is.
  bool enter(const fs::path& folder) {
    auto id = folder_id(folder);
    if (!id) return false;
    for (const auto& open : open_folders)
      if (open == *id) return false;
    open_folders.push_back(*id);
    return true;
  }
  void leave() { open_folders.pop_back(); }
};

std::optional<Walker> make_walker(const fs::path& root) {
  std::error_code ec;
  fs::path real = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  return Walker{real, {}};
}

// Whether a name of the root is the marker, the file state or a temporary
// file of writing one of them ("." + the file's name + "." + id + ".tmp").
bool is_own_file(const std::string& name) {
  if (name == kStateFile || name == kMarkerFile) return true;
  return core::is_atomic_temporary(name) && (name.starts_with("." + std::string(kStateFile) + ".") ||
                                             name.starts_with("." + std::string(kMarkerFile) + "."));
}

void scan_into(Walker& w, const fs::path& folder, const std::string& prefix, ScanNames names,
               std::vector<FileEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw Error(core::os_error(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    fs::path path = it->path();
    const std::string raw = path.filename().native();
    if (names == ScanNames::Exact && (!core::is_utf8(raw) || raw.find('\\') != std::string::npos)) continue;
    std::string name = core::lossy_utf8(raw);
    for (char& c : name)
      if (c == '\\') c = '/';
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    bool is_link = false;
    switch (w.kind(path, is_link)) {
      case Kind::Folder:
        if (w.enter(path)) {
          scan_into(w, path, rel, names, out);
          w.leave();
        }
        break;
      case Kind::File: {
        if (prefix.empty() && is_own_file(raw)) break;
        std::error_code size_ec;
        std::uintmax_t size = fs::file_size(path, size_ec);
        out.push_back(FileEntry{rel, size_ec ? 0 : static_cast<std::uint64_t>(size), "", std::nullopt});
        break;
      }
      case Kind::Other: break;
    }
  }
  if (ec) throw Error(core::os_error(ec.value()));
}

// Calls fn(path, kind, is_link) for each entry of `folder` whose kind can be
// read, until fn answers false. An unreadable folder has no entries.
template <class Fn>
void for_each_entry(Walker& w, const fs::path& folder, Fn fn) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    fs::path path = it->path();
    bool is_link = false;
    Kind k = Kind::Other;
    try {
      k = w.kind(path, is_link);
    } catch (const Error&) {
      continue;
    }
    if (!fn(path, k, is_link)) return;
  }
}

std::optional<fs::path> search_game(Walker& w, const fs::path& folder, int budget) {
  if (budget == 0) return std::nullopt;
  std::optional<fs::path> found;
  for_each_entry(w, folder, [&](const fs::path& path, Kind k, bool) {
    if (k != Kind::Folder) return true;
    if (path.filename() == "game") {
      found = path;
      return false;
    }
    if (!w.enter(path)) return true;
    found = search_game(w, path, budget - 1);
    w.leave();
    return !found;
  });
  return found;
}

// Adds 0o111 to a regular file that is not a link: always when `always`, else
// when it begins with "#!" or the ELF magic. Failures are ignored.
void add_exec_bits(const fs::path& path, bool always) {
  core::Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return;
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bool executable = always;
    if (!executable) {
      char head[4] = {};
      ssize_t n = ::pread(fd, head, sizeof head, 0);
      executable = (n >= 2 && head[0] == '#' && head[1] == '!') || (n == 4 && std::memcmp(head,
                                                                                          "\x7f"
                                                                                          "ELF",
                                                                                          4) == 0);
    }
    if (executable && (st.st_mode & 0111) != 0111) {
      if (::fchmod(fd, (st.st_mode & 07777) | 0111) != 0) {
        // ignored
      }
    }
  }
}

// Gathers the files below `folder` that add_exec_bits looks at, each with
// `always`: `bundle_bin` says `folder` is a "MacOS" folder met inside a
// "Contents" folder.
void exec_candidates(Walker& w, const fs::path& folder, bool bundle_bin, std::vector<std::pair<fs::path, bool>>& out) {
  const bool in_contents = folder.filename() == "Contents";
  for_each_entry(w, folder, [&](const fs::path& path, Kind k, bool is_link) {
    if (k == Kind::File && !is_link) {
      out.emplace_back(path, bundle_bin);
    } else if (k == Kind::Folder && w.enter(path)) {
      exec_candidates(w, path, in_contents && path.filename() == "MacOS", out);
      w.leave();
    }
    return true;
  });
}

}  // namespace

std::vector<FileEntry> scan_folder_files(const fs::path& root, ScanNames names) {
  std::error_code ec;
  fs::path real = fs::canonical(root, ec);
  if (ec) throw Error(core::os_error(ec.value()));
  Walker w{real, {}};
  std::vector<FileEntry> out;
  if (w.enter(root)) scan_into(w, root, "", names, out);
  return out;
}

std::vector<FileEntry> hash_files(const fs::path& root, std::vector<FileEntry> files,
                                  const std::function<void(std::uint64_t)>& on_file) {
  std::mutex progress;
  std::uint64_t done = 0;
  const auto order = core::largest_first(files.size(), [&](std::size_t i) { return files[i].size; });
  core::parallel_for(order, core::core_count(), [&](std::size_t i) {
    files[i].sha256 = core::sha256_file(root / files[i].path);
    std::lock_guard lock(progress);
    ++done;
    if (on_file) on_file(done);
  });
  return files;
}

std::function<void(std::uint64_t)> hashing_progress(commands::AppHandle& app, std::string slug, std::string platform,
                                                    std::uint64_t total) {
  return [&app, slug = std::move(slug), platform = std::move(platform), total](std::uint64_t done) {
    commands::emit(app, commands::install_progress, commands::ProgressEvent{slug, platform, done, total, "Hashing"});
  };
}

std::optional<fs::path> find_game_dir(const fs::path& root) {
  auto w = make_walker(root);
  if (!w) return std::nullopt;
  fs::path top = root / "game";
  bool is_link = false;
  try {
    if (w->kind(top, is_link) == Kind::Folder) return top;
  } catch (const Error&) {
  }
  if (!w->enter(root)) return std::nullopt;
  return search_game(*w, root, 6);
}

void restore_mac_exec_bits(const fs::path& root) {
  auto w = make_walker(root);
  if (!w || !w->enter(root)) return;
  std::vector<std::pair<fs::path, bool>> files;
  exec_candidates(*w, root, false, files);
  // Each file is opened and its head read: many at once.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  core::parallel_for(order, core::core_count(), [&](std::size_t i) { add_exec_bits(files[i].first, files[i].second); });
}

}  // namespace vzl::install
