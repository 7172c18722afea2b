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
#include <map>
#include <memory>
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
const char* kVerify = "Backup verification failed. No saves were changed.";
constexpr std::size_t kKeepAutomatic = 5;
// Copies wait on the disk for their flush as much as they hash: twice the
// cores of a common desktop keeps both busy.
constexpr std::size_t kThreads = 16;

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

struct Copied {
  std::string sha256;  // of the bytes read from the source and written
  std::uint64_t size = 0;
};

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// SHA-256 of a save file or of a copy, never read through a link: a link in
// its place means the saves changed while they were copied.
std::string hash_unfollowed(const fs::path& path) {
  try {
    return core::sha256_file(path, O_NOFOLLOW);
  } catch (const Error&) {
    if (is_link(path)) throw Error(kChanged);
    throw;
  }
}

// Reads the rest of `fd` into `digest`; answers the number of bytes read.
std::uint64_t hash_rest(int fd, core::Sha256& digest, int copy_to = -1) {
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
  }
}

// Whether a clone of a file's extents failed because the file system (or the
// pair of file systems) cannot share them, so that no later file can either.
bool clone_unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS;
}

// Copies a regular file into a new file with the source's mode, hashing the
// bytes on the way. Where the file system can share extents (a reflink), the
// copy shares the source's and only the source is read; `clone` is cleared
// the first time the file system refuses, and every copy then writes its
// bytes. The copy goes to disk with the caller's FileSystemFlush: its mode is
// set through its own writable descriptor, so a read-only save file copies
// like any other.
Copied copy_hashed(const fs::path& from, const fs::path& to, std::atomic<bool>& clone) {
  core::Fd src(core::open_regular(from, O_NOFOLLOW));  // a link in the source's place is not followed
  if (!src) {
    if (errno == ELOOP) throw Error(kChanged);
    os_fail();
  }
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) os_fail();
  core::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) os_fail();

  Copied copied;
  core::Sha256 digest;
  bool cloned = false;
  if (clone.load(std::memory_order_relaxed)) {
    cloned = ::ioctl(out.get(), FICLONE, src.get()) == 0;
    if (!cloned && clone_unsupported(errno)) clone.store(false, std::memory_order_relaxed);
  }
  // A refused clone leaves the new file empty.
  copied.size = hash_rest(src.get(), digest, cloned ? -1 : out.get());
  if (!cloned && copied.size >= kEarlyWriteback) ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::fchmod(out.get(), static_cast<mode_t>(st.st_mode & 07777)) != 0) os_fail();
  if (out.close() != 0) os_fail();
  copied.sha256 = digest.hex();
  return copied;
}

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

// The files of `picked` (manifest indices), ordered so that files claimed
// one after the other lie in different folders: the threads that create the
// copies then seldom wait on one folder's lock.
std::vector<std::size_t> across_folders(const std::vector<Entry>& files, const std::vector<std::size_t>& picked) {
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::pair<std::uint64_t, std::string_view>, std::size_t> group_of;
  for (std::size_t k : picked) {
    const Entry& e = files[k];
    const std::size_t slash = e.path.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(e.path).substr(0, slash);
    auto [it, added] = group_of.try_emplace({e.root, folder}, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(k);
  }
  std::vector<std::size_t> order;
  order.reserve(picked.size());
  for (std::size_t round = 0; order.size() < picked.size(); ++round)
    for (const std::vector<std::size_t>& g : groups)
      if (round < g.size()) order.push_back(g[round]);
  return order;
}

// The manifest's text as json::write gives it, written an entry at a time:
// the whole document as one tree would take several times the memory of the
// text for a folder of many small files. The file list is the last member.
std::string manifest_text(const Manifest& manifest) {
  std::string out = json::write(Manifest{manifest.schema, manifest.backup, manifest.roots, {}});
  constexpr std::string_view kEmptyList = "[]}";
  if (!out.ends_with(kEmptyList)) throw Error("The backup manifest cannot be written.");
  out.resize(out.size() - kEmptyList.size());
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
  Manifest m = json::read<Manifest>(read_document(db, folder(db, id) / "manifest.json"));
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

void stage(const fs::path& staging, const Manifest& manifest) {
  make_folder(staging);
  core::write_file_atomic(staging / "manifest.json", manifest_text(manifest));
  core::sync_folder(staging.parent_path());
}

void publish(const fs::path& db, const fs::path& staging, const std::string& id) {
  const fs::path final_dir = folder(db, id);
  make_folders(db / "snapshots");
  if (::rename(staging.c_str(), final_dir.c_str()) != 0) os_fail();
  core::sync_folder(db / "snapshots");
  core::sync_folder(staging.parent_path());
}

InPlace hash_in_place(const std::vector<std::string>& roots, const std::string& version) {
  InPlace out;
  Manifest& manifest = out.manifest;
  for (std::size_t i = 0; i < roots.size(); ++i)
    for (std::string& rel : locations::walk(roots[i], {}, locations::Names::Exact))
      manifest.files.push_back(Entry{i, std::move(rel), {}, 0});
  out.stamps.resize(manifest.files.size());
  core::parallel_for(in_order(manifest.files.size()), kThreads, [&](std::size_t k) {
    Entry& e = manifest.files[k];
    const fs::path root = roots[e.root];
    core::Fd file(core::open_regular(locations::safe_relative(root, e.path, root), O_NOFOLLOW));
    if (!file) {
      if (errno == ELOOP) throw Error(kChanged);
      os_fail();
    }
    struct stat before {
    }, after{};
    if (::fstat(file.get(), &before) != 0) os_fail();
    core::Sha256 digest;
    e.size = hash_rest(file.get(), digest);
    if (::fstat(file.get(), &after) != 0) os_fail();
    out.stamps[k] = stamp_of(after);
    if (stamp_of(before) != out.stamps[k] || e.size != out.stamps[k].size) throw Error(kChanged);
    e.sha256 = digest.hex();
  });
  std::uint64_t total = 0;
  for (const Entry& e : manifest.files) total += e.size;
  manifest.backup = Backup{new_id(), unix_seconds(), version, total, "pre-restore"};
  manifest.roots = roots;
  return out;
}

void check_unchanged(const InPlace& in_place, std::uint64_t root, const fs::path& dir) {
  const std::vector<Entry>& files = in_place.manifest.files;
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < files.size(); ++k)
    if (files[k].root == root) order.push_back(k);
  const std::vector<std::string> now = locations::walk(dir);
  if (now.size() != order.size()) throw Error(kChanged);
  for (std::size_t j = 0; j < now.size(); ++j)
    if (now[j] != files[order[j]].path) throw Error(kChanged);
  core::parallel_for(order, kThreads, [&](std::size_t k) {
    struct stat st {};
    if (::lstat((dir / files[k].path).c_str(), &st) != 0) os_fail();
    if (!S_ISREG(st.st_mode) || stamp_of(st) != in_place.stamps[k]) throw Error(kChanged);
  });
}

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
    std::vector<fs::path> copy_roots;
    std::set<fs::path> folders{staging};
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      const fs::path copy_root = staging / std::to_string(i);
      make_folder(copy_root);
      folders.insert(copy_root);
      copy_roots.push_back(copy_root);
      for (std::string& rel : locations::walk(accepted[i], {}, locations::Names::Exact)) {
        for (fs::path p = (copy_root / rel).parent_path(); p != copy_root && folders.insert(p).second;)
          p = p.parent_path();
        manifest.files.push_back(Entry{i, std::move(rel), {}, 0});
      }
    }
    for (const fs::path& dir : folders) make_folders(dir);

    // Each file copied and hashed, then the source hashed again; every copy
    // flushed at once; then every copy hashed after its flush.
    core::FileSystemFlush disk(staging);
    const std::vector<std::size_t> order = in_order(manifest.files.size());
    std::atomic<bool> clone{true};
    core::parallel_for(across_folders(manifest.files, order), kThreads, [&](std::size_t k) {
      Entry& e = manifest.files[k];
      const fs::path root = accepted[e.root];
      const fs::path from = locations::safe_relative(root, e.path, root);
      const fs::path to = locations::safe_relative(copy_roots[e.root], e.path, copy_roots[e.root]);
      Copied c = copy_hashed(from, to, clone);
      crash_point("snapshot-copying");
      if (hash_unfollowed(from) != c.sha256) throw Error(kChanged);
      e.sha256 = std::move(c.sha256);
      e.size = c.size;
    });
    disk.flush();
    core::parallel_for(order, kThreads, [&](std::size_t k) {
      const Entry& e = manifest.files[k];
      if (hash_unfollowed(copy_roots[e.root] / e.path) != e.sha256) throw Error(kChanged);
    });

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
  const fs::path dir = folder(db, manifest.backup.id);
  const fs::path data = data_folder_of(db);
  {
    std::set<std::pair<std::uint64_t, std::string_view>> seen;
    for (const Entry& e : manifest.files)
      if (e.root >= manifest.roots.size() || !seen.emplace(e.root, e.path).second)
        throw Error("Invalid backup manifest.");
  }
  core::parallel_for(in_order(manifest.files.size()), kThreads, [&](std::size_t k) {
    const Entry& e = manifest.files[k];
    fs::path file = locations::safe_relative(dir / std::to_string(e.root), e.path, data);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) os_fail();
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != e.size) throw Error(kVerify);
    if (hash_unfollowed(file) != e.sha256) throw Error(kVerify);
  });
}

void copy_to(const fs::path& db, const Manifest& manifest, std::uint64_t root, const fs::path& target) {
  make_folder(target);
  const fs::path from_root = folder(db, manifest.backup.id) / std::to_string(root);
  const fs::path data = data_folder_of(db);
  std::vector<std::size_t> order;
  std::set<fs::path> folders{target};
  for (std::size_t k = 0; k < manifest.files.size(); ++k) {
    const Entry& e = manifest.files[k];
    if (e.root != root) continue;
    order.push_back(k);
    fs::path to = locations::safe_relative(target, e.path, target);
    for (fs::path p = to.parent_path(); p != target && folders.insert(p).second;) p = p.parent_path();
  }
  for (const fs::path& dir : folders) make_folders(dir);

  // Every file copied, every copy flushed at once, then every copy checked.
  core::FileSystemFlush disk(target);
  std::atomic<bool> clone{true};
  core::parallel_for(across_folders(manifest.files, order), kThreads, [&](std::size_t k) {
    const Entry& e = manifest.files[k];
    copy_hashed(locations::safe_relative(from_root, e.path, data), target / e.path, clone);
  });
  disk.flush();
  core::parallel_for(order, kThreads, [&](std::size_t k) {
    const Entry& e = manifest.files[k];
    if (hash_unfollowed(target / e.path) != e.sha256) throw Error("Restored copy failed verification.");
  });
  for (const fs::path& dir : folders) core::sync_folder(dir);
}

}  // namespace vzl::saves::snapshot
