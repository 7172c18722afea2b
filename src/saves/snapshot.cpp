#include "saves/snapshot.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/names.hpp"
#include "core/pool.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "saves/crash.hpp"
#include "saves/database.hpp"
#include "saves/locations.hpp"
#include "saves/saves.hpp"

namespace fs = std::filesystem;

namespace vzl::saves::snapshot {

namespace {

const char* kChanged = "Saves changed during backup. Close the game and retry.";
const char* kLinks = "Save folders cannot contain symbolic links.";
constexpr std::size_t kKeepAutomatic = 5;
// Copies wait on the disk for their flush as much as they hash: twice the
// cores of a common desktop keeps both busy.
constexpr std::size_t kThreads = 16;
// Files of one folder handled by one thread in a row: their folder is opened
// once for all of them.
constexpr std::size_t kRunFiles = 64;

#ifdef VZL_TEST_BUILD
std::function<void(std::uint64_t, const std::string&)> g_copied_hook;
#endif

[[noreturn]] void os_fail() { throw Error(core::os_error(errno)); }

void make_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) != 0) os_fail();
}

void make_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail(ec);
}

// Files from this size on start their write to disk as soon as they are
// written, so the disk works while the copying goes on; smaller ones are left
// to the one flush of the whole file system that follows.
constexpr std::uint64_t kEarlyWriteback = 1 << 20;

// A manifest path's folder ("" at the top) and name.
struct Split {
  std::string_view folder, name;
};
Split split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  Split out{slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash),
            slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1)};
  if (out.name.empty()) throw Error("Unsafe path in backup.");
  return out;
}

// What an open (or a look) that failed with errno ends with: a link in the
// place of what was asked for is never followed (kLinks); `missing`, when
// given, is what a missing entry, or a file in a folder's place, means (a
// snapshot's copy that is not there is damaged); else the system's error.
[[noreturn]] void open_failed(const char* missing = nullptr) {
  if (errno == ELOOP) throw Error(kLinks);
  if (missing && (errno == ENOENT || errno == ENOTDIR)) throw Error(missing);
  os_fail();
}

// Opens a folder, never through a link in its own place.
core::Fd open_root(const fs::path& dir, const char* missing = nullptr) {
  core::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) open_failed(missing);
  return fd;
}

// Opens the folder `relative` below the open folder `base` ("" for `base`
// itself), refusing a link anywhere along it.
core::Fd open_folder(int base, std::string_view relative, const char* missing = nullptr) {
  core::Fd fd(relative.empty() ? ::fcntl(base, F_DUPFD_CLOEXEC, 0)
                               : core::open_beneath(base, fs::path(relative), O_RDONLY | O_DIRECTORY, 0, true));
  if (!fd) open_failed(missing);
  return fd;
}

// What a file that is not as expected fails with: a link in its place, or
// anything else that is not a regular file.
struct Refusals {
  const char* link;
  const char* other;
};

// Opens the regular file `name` of the open folder `dir` for reading, its
// metadata into `st`; a link in its place is never followed.
core::Fd open_file(int dir, const char* name, const Refusals& refuse, struct stat& st) {
  core::Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) throw Error(refuse.link);
    os_fail();
  }
  if (::fstat(fd.get(), &st) != 0) os_fail();
  if (!S_ISREG(st.st_mode)) throw Error(refuse.other);
  return fd;
}

// Reads the rest of `fd` into `digest` (and writes it to `copy_to`); answers
// the number of bytes read. `expected` is the size the file had when opened:
// a short read that reaches it is taken as the end, sparing the read that
// would find nothing more.
std::uint64_t hash_rest(int fd, core::Sha256& digest, std::uint64_t expected, int copy_to = -1) {
  constexpr std::size_t kBuffer = 1 << 20;
  thread_local std::unique_ptr<char[]> buf(new char[kBuffer]);
  std::uint64_t size = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      os_fail();
    }
    if (n == 0) return size;
    digest.update(buf.get(), static_cast<std::size_t>(n));
    if (copy_to >= 0) {
      if (int err = core::write_all(copy_to, buf.get(), static_cast<std::size_t>(n))) {
        errno = err;
        os_fail();
      }
    }
    size += static_cast<std::uint64_t>(n);
    if (static_cast<std::size_t>(n) < kBuffer && size == expected) return size;
  }
}

// SHA-256 of an open file from its start.
std::string hash_from_start(int fd, std::uint64_t expected) {
  if (::lseek(fd, 0, SEEK_SET) != 0) os_fail();
  core::Sha256 digest;
  hash_rest(fd, digest, expected);
  return digest.hex();
}

// Whether a clone of a file's extents failed because the file system (or the
// pair of file systems) cannot share them, so that no later file can either.
bool clone_unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS;
}

// The file-creation mask of the process, read without changing it; all bits
// when it cannot be read, so that every copy has its mode set on its own.
mode_t creation_mask() {
  const std::optional<std::string> status = core::read_regular("/proc/self/status");
  const std::size_t at = status ? status->find("\nUmask:\t") : std::string::npos;
  if (at == std::string::npos) return 07777;
  return static_cast<mode_t>(std::strtoul(status->c_str() + at + 8, nullptr, 8)) & 07777;
}

// How one operation copies its files.
struct Copying {
  mode_t mask = creation_mask();
  std::atomic<bool> clone{true};  // cleared once the file system refuses to share extents
};

struct Copied {
  std::string sha256;  // of the bytes copied
  std::uint64_t size = 0;
};

// Copies the open regular file `src` (metadata `st`) into the new file
// `name` of the open folder `to`, with the source's mode, hashing the bytes
// as they pass. Where the file system can share extents (a reflink), the copy
// shares the source's and the copy itself is read and hashed. The copy goes
// to disk with the caller's FileSystemFlush; its mode is given as it is
// created (set through its own descriptor only when the creation mask would
// clear some of it), so a read-only save file copies like any other.
Copied copy_open(int src, const struct stat& st, int to, const char* name, Copying& how) {
  const mode_t mode = st.st_mode & 07777;
  const bool clone = how.clone.load(std::memory_order_relaxed);
  core::Fd out(::openat(to, name, (clone ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode & 0777)));
  if (!out) os_fail();

  Copied copied;
  core::Sha256 digest;
  const auto expected = static_cast<std::uint64_t>(st.st_size);
  bool cloned = false;
  if (clone) {
    cloned = ::ioctl(out.get(), FICLONE, src) == 0;
    if (!cloned && clone_unsupported(errno)) how.clone.store(false, std::memory_order_relaxed);
  }
  // A refused clone leaves the new file empty.
  copied.size = cloned ? hash_rest(out.get(), digest, expected) : hash_rest(src, digest, expected, out.get());
  if (!cloned && copied.size >= kEarlyWriteback) ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (((mode & 07000) || (mode & how.mask)) && ::fchmod(out.get(), mode) != 0) os_fail();
  if (out.close() != 0) os_fail();
  copied.sha256 = digest.hex();
  return copied;
}

// What identifies a file's content without reading it again: taken before
// and after each file is copied into a snapshot.
struct Stamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const struct stat& st) {
  return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
               static_cast<std::uint64_t>(st.st_size),
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
               static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// 0, 1, ..., n - 1: every file in manifest order.
std::vector<std::size_t> in_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  return order;
}

// Files of one folder of one save folder, handled in a row.
struct Run {
  std::uint64_t root = 0;
  std::string_view folder;
  std::vector<std::size_t> files;  // manifest indices
};

// The files of `picked` (manifest indices) in runs of at most kRunFiles files
// of one folder, ordered so that runs claimed one after the other lie in
// different folders: the threads that create the copies then seldom wait on
// one folder's lock.
std::vector<Run> runs_of(const std::vector<Entry>& files, const std::vector<std::size_t>& picked) {
  std::vector<std::vector<Run>> groups;
  std::map<std::pair<std::uint64_t, std::string_view>, std::size_t> group_of;
  for (std::size_t k : picked) {
    const Entry& e = files[k];
    const std::string_view folder = split(e.path).folder;
    auto [it, added] = group_of.try_emplace({e.root, folder}, groups.size());
    if (added) groups.emplace_back();
    std::vector<Run>& runs = groups[it->second];
    if (runs.empty() || runs.back().files.size() == kRunFiles) runs.push_back(Run{e.root, folder, {}});
    runs.back().files.push_back(k);
  }
  std::vector<Run> order;
  for (std::size_t round = 0, placed = 1; placed > 0; ++round) {
    placed = 0;
    for (std::vector<Run>& g : groups)
      if (round < g.size()) {
        order.push_back(std::move(g[round]));
        ++placed;
      }
  }
  return order;
}

// Files from this size on are handled one by one, side by side, after the
// runs: a few large files in one folder then take no longer than the largest.
constexpr std::uint64_t kAlone = 1 << 20;

// Calls each(folders, k, alone) for every file k of the runs on up to
// kThreads threads, where `folders` is what open(run) answers for the file's
// run: first the files of each run in a row (`alone` false), where each()
// may answer false to put a large file off; then every file put off on its
// own (`alone` true), its run's folders opened for it alone.
template <class Open, class Each>
void for_each_file(const std::vector<Run>& runs, Open open, Each each) {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::size_t>> later;  // run, file
  core::parallel_for(in_order(runs.size()), kThreads, [&](std::size_t r) {
    const auto folders = open(runs[r]);
    for (std::size_t k : runs[r].files)
      if (!each(folders, k, false)) {
        std::lock_guard<std::mutex> lock(mutex);
        later.emplace_back(r, k);
      }
  });
  std::sort(later.begin(), later.end());
  core::parallel_for(in_order(later.size()), kThreads, [&](std::size_t j) {
    const auto folders = open(runs[later[j].first]);
    each(folders, later[j].second, true);
  });
}

// The numbered folder of save folder `root` in snapshot folder `dir`, opened
// after its path is checked for links.
core::Fd open_copy_root(const fs::path& db, const fs::path& dir, std::uint64_t root, const char* missing = nullptr) {
  const fs::path path = dir / std::to_string(root);
  check_store_path(db, path);
  return open_root(path, missing);
}

// The manifest's text as json::write gives it, written an entry at a time:
// the whole document as one tree would take several times the memory of the
// text for a folder of many small files. The file list is the last member.
std::string manifest_text(const Manifest& manifest) {
  std::string out = json::write(Manifest{manifest.schema, manifest.backup, manifest.roots, {}});
  constexpr std::string_view kEmptyList = "[]}";
  if (!out.ends_with(kEmptyList)) throw Error("The backup manifest cannot be written.");
  out.resize(out.size() - kEmptyList.size());
  // Sized once: grown by doubling, the text would take up to twice its size.
  std::size_t size = out.size() + 2;
  for (const Entry& e : manifest.files) size += e.path.size() + e.sha256.size() + 64;
  out.reserve(size);
  out += '[';
  for (std::size_t k = 0; k < manifest.files.size(); ++k) {
    if (k > 0) out += ',';
    out += json::write(manifest.files[k]);
  }
  out += "]}";
  return out;
}

std::uint64_t unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) throw Error("The system clock is set before 1970.");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

bool valid_id(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

fs::path folder(const fs::path& db, const std::string& id) {
  if (!valid_id(id)) throw Error("Invalid backup ID.");
  fs::path p = db / "snapshots" / id;
  check_store_path(db, p);
  return p;
}

Manifest load(const fs::path& db, const std::string& id) {
  // The document's text is gone before its records are decoded: a manifest
  // of many files never holds its text, its tree and its records at once.
  const json::Value doc = json::parse(read_document(db, folder(db, id) / "manifest.json"));
  Manifest m = json::from_value<Manifest>(doc);
  if (m.schema != 1 || m.backup.id != id) throw Error("Unsupported or damaged backup.");
  return m;
}

std::vector<Backup> list(const fs::path& db) {
  fs::path dir = db / "snapshots";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};
  check_store_path(db, dir);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) fail(ec);
  std::vector<Backup> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = core::lossy_utf8(it->path().filename().native());
    if (!valid_id(name)) continue;
    out.push_back(load(db, name).backup);
  }
  if (ec) fail(ec);
  std::sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) { return a.id > b.id; });
  return out;
}

void remove(const fs::path& db, const std::string& id) {
  fs::path dir = folder(db, id);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  const fs::path data = data_folder_of(db);
  locations::walk(dir, data);
  fs::path trash = db / ("deleting-" + id);
  if (::rename(dir.c_str(), trash.c_str()) != 0) os_fail();
  core::sync_folder(db / "snapshots");
  crash_point("snapshot-delete-renamed");
  locations::remove_tree(trash, data);
}

void publish(const fs::path& db, const fs::path& staging, const std::string& id) {
  const fs::path final_dir = folder(db, id);
  make_folders(db / "snapshots");
  if (::rename(staging.c_str(), final_dir.c_str()) != 0) os_fail();
  core::sync_folder(db / "snapshots");
  core::sync_folder(staging.parent_path());
}

void check(const fs::path& db, const Manifest& manifest) {
  std::set<std::pair<std::uint64_t, std::string_view>> seen;
  for (const Entry& e : manifest.files) {
    if (e.root >= manifest.roots.size() || !seen.emplace(e.root, e.path).second)
      throw Error("Invalid backup manifest.");
    locations::check_relative(e.path);
    for (std::size_t start = 0; start <= e.path.size();) {
      const std::size_t end = std::min(e.path.find('/', start), e.path.size());
      const std::string_view part = std::string_view(e.path).substr(start, end - start);
      if (part.empty() || part == "." || part.size() > NAME_MAX) throw Error("Invalid backup manifest.");
      start = end + 1;
    }
  }

  const fs::path dir = folder(db, manifest.backup.id);
  std::vector<core::Fd> roots;
  for (std::size_t i = 0; i < manifest.roots.size(); ++i) roots.push_back(open_copy_root(db, dir, i, kVerifyFailed));
  for_each_file(
      runs_of(manifest.files, in_order(manifest.files.size())),
      [&](const Run& run) { return open_folder(roots[run.root].get(), run.folder, kVerifyFailed); },
      [&](const core::Fd& from, std::size_t k, bool) {
        const Entry& e = manifest.files[k];
        struct stat st {};
        if (::fstatat(from.get(), std::string(split(e.path).name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
          open_failed(kVerifyFailed);
        if (S_ISLNK(st.st_mode)) throw Error(kLinks);
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != e.size) throw Error(kVerifyFailed);
        return true;
      });
}

#ifdef VZL_TEST_BUILD
void set_copied_hook(std::function<void(std::uint64_t root, const std::string& path)> hook) {
  g_copied_hook = std::move(hook);
}
#endif

Backup create(const fs::path& db, const std::vector<std::string>& roots, const std::string& version,
              const std::string& kind) {
  const std::vector<std::string> accepted = locations::validate_roots(db, roots);
  if (accepted.empty()) throw Error("Choose the game's save folders first.");
  const std::string id = new_id();
  folder(db, id);  // a valid id whose place is no link
  const fs::path staging = db / ("staging-" + id);
  make_folder(staging);

  Manifest manifest;
  try {
    crash_point("snapshot-staging");
    std::set<fs::path> folders{staging};
    std::vector<core::Fd> from_roots, to_roots;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      const fs::path copy_root = staging / std::to_string(i);
      make_folder(copy_root);
      folders.insert(copy_root);
      for (std::string& rel : locations::walk(accepted[i], {}, locations::Names::Exact)) {
        for (fs::path p = (copy_root / rel).parent_path(); p != copy_root && folders.insert(p).second;)
          p = p.parent_path();
        manifest.files.push_back(Entry{i, std::move(rel), {}, 0});
      }
      from_roots.push_back(open_root(accepted[i]));
      to_roots.push_back(open_root(copy_root));
    }
    for (const fs::path& dir : folders) make_folders(dir);

    // Each file copied and hashed on the way, then read and hashed again
    // (a write through a shared mapping moves no timestamp until later), its
    // metadata the same after as before; then every copy flushed at once.
    core::FileSystemFlush disk(staging);
    Copying how;
    for_each_file(
        runs_of(manifest.files, in_order(manifest.files.size())),
        [&](const Run& run) {
          return std::pair(open_folder(from_roots[run.root].get(), run.folder),
                           open_folder(to_roots[run.root].get(), run.folder));
        },
        [&](const std::pair<core::Fd, core::Fd>& dirs, std::size_t k, bool alone) {
          Entry& e = manifest.files[k];
          const std::string name(split(e.path).name);
          struct stat before {
          }, after{};
          const core::Fd src = open_file(dirs.first.get(), name.c_str(), {kChanged, kChanged}, before);
          if (!alone && static_cast<std::uint64_t>(before.st_size) >= kAlone) return false;
          Copied c = copy_open(src.get(), before, dirs.second.get(), name.c_str(), how);
          crash_point("snapshot-copying");
#ifdef VZL_TEST_BUILD
          if (g_copied_hook) g_copied_hook(e.root, e.path);
#endif
          if (::fstat(src.get(), &after) != 0) os_fail();
          const Stamp was = stamp_of(before);
          if (was != stamp_of(after) || c.size != was.size) throw Error(kChanged);
          if (hash_from_start(src.get(), c.size) != c.sha256) throw Error(kChanged);
          e.sha256 = std::move(c.sha256);
          e.size = c.size;
          return true;
        });
    disk.flush();

    std::uint64_t total = 0;
    for (const Entry& e : manifest.files) total += e.size;
    manifest.backup = Backup{id, unix_seconds(), version, total, kind};
    manifest.roots = accepted;
    core::write_file_atomic(staging / "manifest.json", manifest_text(manifest));
    for (const fs::path& dir : folders) core::sync_folder(dir);
    crash_point("snapshot-staged");
    publish(db, staging, id);
  } catch (...) {
    try {
      locations::remove_tree(staging, data_folder_of(db));
    } catch (const std::exception&) {
      // The error that ended the snapshot is the one to report.
    }
    throw;
  }
  crash_point("snapshot-published");

  if (kind == "automatic" && !recovery::pending(db)) {
    // The new snapshot is one of the five kept, wherever the clock put it.
    std::size_t keep = kKeepAutomatic - 1;
    for (const Backup& b : list(db)) {
      if (b.kind != "automatic" || b.id == id) continue;
      if (keep > 0)
        --keep;
      else
        remove(db, b.id);
    }
  }
  return manifest.backup;
}

void verify(const fs::path& db, const Manifest& manifest) {
  check(db, manifest);
  const fs::path dir = folder(db, manifest.backup.id);
  std::vector<core::Fd> roots;
  for (std::size_t i = 0; i < manifest.roots.size(); ++i) roots.push_back(open_copy_root(db, dir, i));
  for_each_file(
      runs_of(manifest.files, in_order(manifest.files.size())),
      [&](const Run& run) { return open_folder(roots[run.root].get(), run.folder); },
      [&](const core::Fd& from, std::size_t k, bool alone) {
        const Entry& e = manifest.files[k];
        if (!alone && e.size >= kAlone) return false;
        struct stat st {};
        const core::Fd file =
            open_file(from.get(), std::string(split(e.path).name).c_str(), {kLinks, kVerifyFailed}, st);
        if (static_cast<std::uint64_t>(st.st_size) != e.size) throw Error(kVerifyFailed);
        core::Sha256 digest;
        if (hash_rest(file.get(), digest, e.size) != e.size || digest.hex() != e.sha256) throw Error(kVerifyFailed);
        return true;
      });
}

void copy_to(const fs::path& db, const Manifest& manifest, std::uint64_t root, const fs::path& target) {
  std::vector<std::size_t> order;
  std::set<std::string_view> folders;
  for (std::size_t k = 0; k < manifest.files.size(); ++k) {
    const Entry& e = manifest.files[k];
    if (e.root != root) continue;
    locations::check_relative(e.path);
    order.push_back(k);
    for (std::string_view f = split(e.path).folder; !f.empty() && folders.insert(f).second;)
      f = f.substr(0, std::min(f.size(), f.rfind('/')));
  }
  const core::Fd from_root = open_copy_root(db, folder(db, manifest.backup.id), root);
  make_folder(target);
  const core::Fd to_root = open_root(target);
  // Made in a folder of our own, parents before children.
  for (std::string_view f : folders)
    if (::mkdirat(to_root.get(), std::string(f).c_str(), 0777) != 0) os_fail();

  // Every file copied and checked against its entry as it passes, then every
  // copy flushed at once.
  core::FileSystemFlush disk(target);
  Copying how;
  for_each_file(
      runs_of(manifest.files, order),
      [&](const Run& run) {
        return std::pair(open_folder(from_root.get(), run.folder), open_folder(to_root.get(), run.folder));
      },
      [&](const std::pair<core::Fd, core::Fd>& dirs, std::size_t k, bool alone) {
        const Entry& e = manifest.files[k];
        if (!alone && e.size >= kAlone) return false;
        const std::string name(split(e.path).name);
        struct stat st {};
        const core::Fd src = open_file(dirs.first.get(), name.c_str(), {kLinks, kVerifyFailed}, st);
        if (static_cast<std::uint64_t>(st.st_size) != e.size) throw Error(kVerifyFailed);
        const Copied c = copy_open(src.get(), st, dirs.second.get(), name.c_str(), how);
        if (c.size != e.size || c.sha256 != e.sha256) throw Error(kVerifyFailed);
        return true;
      });
  disk.flush();
  core::sync_folder(target);
  for (std::string_view f : folders) core::sync_folder(target / f);
}

}  // namespace vzl::saves::snapshot
