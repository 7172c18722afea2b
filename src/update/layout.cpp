/*
 * Keeps several versions of the program side by side and moves between them by replacing links. An
 * update makes a download folder, stages the package under a temporary name, renames it to its
 * version and then swaps the links; prune later clears what no link refers to. State lives on disk
 * only: the link targets say which versions count, and a file lock keeps prune away from a running
 * update. stage and swap do not take that lock themselves, so their caller must hold it.
 */
#include "update/layout.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/names.hpp"
#include "core/process.hpp"
#include "core/remove.hpp"
#include "core/tree.hpp"
#include "engine/zip.hpp"

namespace fs = std::filesystem;

namespace vzl::update {
namespace {

constexpr std::string_view kStaging = ".staging";
constexpr std::string_view kDownloadPrefix = ".download-";
constexpr const char* kLockFile = ".update.lock";
// Whatever a package records, nobody but the owner may change the program.
constexpr unsigned kMaxPackageMode = 0755;

fs::path versions_of(const Layout& layout) { return layout.root / core::kVersionsFolder; }

// The folder name below `versions` that the link `name` of the root points
// to, or empty when it points nowhere there.
std::string link_target(const Layout& layout, const char* name) {
  std::error_code ec;
  // Resolving the link fully means a dangling one fails here and reads as empty. A link to
  // versions/1.2.0 gives "1.2.0"; one that leads elsewhere, or deeper than one folder below
  // `versions`, gives empty.
  fs::path target = fs::canonical(layout.root / name, ec);
  if (ec) return {};
  fs::path versions = fs::canonical(versions_of(layout), ec);
  if (ec || target.parent_path() != versions) return {};
  return target.filename().string();
}

// Points the link `name` of the root at versions/<version>: a new link under a
// temporary name, renamed over the old one.
void relink(const Layout& layout, const char* name, const std::string& version) {
  fs::path link = layout.root / name;
  // A switch cut short may have left this name behind, and symlink fails on a name that exists, so
  // it is cleared first.
  fs::path tmp = layout.root / ("." + std::string(name) + ".new");
  ::unlink(tmp.c_str());
  // The target is relative to the root, as in "versions/1.3.0", so the links stay valid when the
  // whole root is moved.
  std::string target = std::string(core::kVersionsFolder) + "/" + version;
  // rename replaces the old link in one step, so there is no moment at which the name is missing.
  if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
    // Saved before the unlink below, which may overwrite errno.
    int e = errno;
    ::unlink(tmp.c_str());
    throw Error("Could not switch to the new version: " + core::os_error(e));
  }
}

// Flushes every file and folder of the tree to stable storage.
void flush_tree(const fs::path& folder) {
  core::Fd parent(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) throw Error("Could not flush the new version: " + core::os_error(errno));
  auto flush = [](int dir, const std::string& name, int flags) {
    core::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags));
    if (!fd || ::fsync(fd.get()) != 0) throw Error("Could not flush the new version: " + core::os_error(errno));
    return true;
  };
  core::TreeVisitor visitor;
  visitor.entry = [&](int dir, const std::string& name, const struct stat& st, std::size_t) {
    // Only regular files are opened here: a link would fail on O_NOFOLLOW, and opening a pipe for
    // reading could block. Folders get their own flush in folder_done.
    return S_ISREG(st.st_mode) ? flush(dir, name, 0) : true;
  };
  visitor.folder_done = [&](int dir, const std::string& name, std::size_t) { return flush(dir, name, O_DIRECTORY); };
  core::walk_tree(parent.get(), folder.filename().string(), visitor);
  core::sync_folder(folder.parent_path());
}

void remove_quietly(const fs::path& folder) {
  try {
    core::remove_tree(folder, {});
  } catch (const std::exception&) {
    // A leftover; the next start's prune tries again.
  }
}

}  // namespace

std::optional<Layout> locate(const fs::path& program) {
  if (program.empty() || program.filename() != core::kLauncherProgram) return std::nullopt;
  fs::path version_dir = program.parent_path();
  fs::path versions = version_dir.parent_path();
  if (versions.filename() != core::kVersionsFolder) return std::nullopt;
  Layout layout{versions.parent_path(), version_dir.filename().string()};
  std::error_code ec;
  fs::path real = fs::canonical(version_dir, ec);
  // Two conditions: `current` must lead to a direct child of `versions`, and that child must be
  // the folder this program runs from. Once swap has moved `current` on, the old program still
  // running is therefore no longer located, so callers need their Layout before the switch.
  if (ec || link_target(layout, core::kCurrentLink).empty() ||
      fs::canonical(layout.root / core::kCurrentLink, ec) != real || ec)
    return std::nullopt;
  return layout;
}

bool is_portable(const fs::path& program) {
  if (program.empty() || !program.has_parent_path()) return false;
  std::error_code ec;
  return fs::exists(program.parent_path() / core::kPortableMarker, ec) && !ec;
}

bool is_portable() { return is_portable(core::running_program()); }

std::string mode(const fs::path& program) {
  // The marker wins: a copy that stands in the layout but has the marker beside it is still
  // "portable".
  return !is_portable(program) && locate(program) ? "installer" : "portable";
}

void check_version_name(std::string_view version) {
  // The ban on a leading dot rules out ".", ".." and clashes with the ".download-" folders; the
  // ban on the staging suffix keeps a version from taking another's staging name. "1.4.0-rc.1"
  // passes, "1.4/x" fails on the slash. The length limit leaves room for the suffix that stage
  // appends.
  bool ok = !version.empty() && version.size() <= 128 && version.front() != '.' && !version.ends_with(kStaging) &&
            std::all_of(version.begin(), version.end(), [](char c) {
              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                     c == '_' || c == '+' || c == '-';
            });
  if (!ok) throw Error("The offered version \"" + std::string(version) + "\" cannot name a folder.");
}

fs::path make_download_folder(const Layout& layout) {
  std::string pattern = (versions_of(layout) / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the X characters inside the string itself, so `pattern` holds the real folder
  // name when it is returned.
  if (!::mkdtemp(pattern.data())) throw Error("Could not prepare the download: " + core::os_error(errno));
  return pattern;
}

void stage(const Layout& layout, const fs::path& package, const std::string& version) {
  check_version_name(version);
  // The target folder is removed further down, so without this refusal staging the current version
  // would delete the program in use.
  if (link_target(layout, core::kCurrentLink) == version) throw Error("Version " + version + " is already installed.");
  fs::path versions = versions_of(layout);
  fs::path staging = versions / (version + std::string(kStaging));
  fs::path target = versions / version;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link under this name is noticed and
  // cleared. A failed query also differs from not_found and leads to a removal attempt, whose
  // failure would end the staging before anything is unpacked.
  if (fs::symlink_status(staging, ec).type() != fs::file_type::not_found) core::remove_tree(staging, {});
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) core::remove_tree(target, {});
  if (::mkdir(staging.c_str(), 0755) != 0) throw Error("Could not prepare the new version: " + core::os_error(errno));
  try {
    engine::zip::Archive archive = engine::zip::open(package);
    engine::zip::extract_all(archive, staging, kMaxPackageMode);
    struct stat st {};
    fs::path program = staging / core::kLauncherProgram;
    // lstat keeps a link from passing as the program. The owner's execute bit is required because
    // the package's recorded modes decide it, and a program without it could not start.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
      throw Error(std::string("The update package holds no ") + core::kLauncherProgram + " program.");
    // Flushed before the rename, so that a power loss cannot leave the final name on a folder
    // whose contents never reached the disk. The version name appears only once the tree is
    // complete.
    flush_tree(staging);
    if (::rename(staging.c_str(), target.c_str()) != 0)
      throw Error("Could not install the new version: " + core::os_error(errno));
    core::sync_folder(versions);
  } catch (...) {
    remove_quietly(staging);
    throw;
  }
}

void swap(const Layout& layout, const std::string& version) {
  check_version_name(version);
  std::string running = link_target(layout, core::kCurrentLink);
  // `previous` moves first: if the process stops between the two links, `current` still names the
  // running version. From current 1.2.0 and previous 1.1.0, a swap to 1.3.0 gives previous 1.2.0
  // and current 1.3.0. When `current` already names the version, `previous` is left alone, as it
  // would otherwise lose the fallback.
  if (!running.empty() && running != version) relink(layout, core::kPreviousLink, running);
  relink(layout, core::kCurrentLink, version);
  core::sync_folder(layout.root);
}

core::Fd try_lock(const Layout& layout) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec, which could otherwise hold the
  // lock after this process lets go. The file stays on disk after release; only the lock on it
  // counts.
  core::Fd fd(::open((layout.root / kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw Error("Could not prepare the update: " + core::os_error(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Someone else holding the lock is an expected answer, not a failure, so it comes back as an
    // invalid descriptor.
    if (errno == EWOULDBLOCK) return core::Fd();
    throw Error("Could not prepare the update: " + core::os_error(errno));
  }
  return fd;
}

void prune(const Layout& layout) {
  // An update of another process owns its download and staging folders.
  core::Fd lock;
  try {
    lock = try_lock(layout);
  } catch (const Error&) {
    return;
  }
  if (!lock) return;
  std::set<std::string> keep;
  for (const char* link : {core::kCurrentLink, core::kPreviousLink})
    if (std::string name = link_target(layout, link); !name.empty()) keep.insert(name);
  if (keep.empty()) return;  // no current version: touch nothing
  std::error_code ec;
  // With `current` on 1.3.0 and `previous` on 1.2.0, this removes 1.1.0, 1.4.0.staging and any
  // .download- folder alike. A folder that cannot be removed does not stop the loop.
  for (fs::directory_iterator it(versions_of(layout), ec), end; !ec && it != end; it.increment(ec))
    if (!keep.contains(it->path().filename().string())) remove_quietly(it->path());
  for (const char* link : {core::kCurrentLink, core::kPreviousLink})
    ::unlink((layout.root / ("." + std::string(link) + ".new")).c_str());
}

fs::path restart_program(const fs::path& program) {
  // The layout as the program found it at start: an update has switched
  // `current` away from the running version since.
  if (program.filename() == core::kLauncherProgram &&
      program.parent_path().parent_path().filename() == core::kVersionsFolder) {
    // Built by hand because locate demands that `current` points to this very version, which no
    // longer holds after a swap.
    Layout layout{program.parent_path().parent_path().parent_path(), program.parent_path().filename().string()};
    if (!link_target(layout, core::kCurrentLink).empty())
      return layout.root / core::kCurrentLink / core::kLauncherProgram;
  }
  return program;
}

}  // namespace vzl::update
