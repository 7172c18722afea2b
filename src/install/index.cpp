/*
 * Stores install records as one JSON list and, inside each game folder, a marker and a file state.
 * Changes made through mutate_index take the process mutex, then a file lock, load the list, let a
 * callback edit it and write it back whole. Readers take no lock and give an empty result, not an
 * error, when a file is missing or does not parse. A record is found by its slug and platform
 * together, and an upsert leaves one record for that pair.
 */
#include "install/index.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

// Serialises every read-change-write cycle of the index in this process.
std::mutex& index_mutex() {
  static std::mutex m;
  return m;
}

template <class T>
std::optional<T> parse_as(const std::string& text) {
  try {
    return json::read<T>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct LoadedIndex {
  std::vector<InstallRecord> records;
  bool damaged = false;  // the file exists but could not be read or parsed
};

LoadedIndex load_index(const fs::path& index) {
  auto text = core::read_regular(index);
  // Uses the errno left by read_regular, so nothing that may change it can go between the two. A
  // missing file or parent folder is a normal empty index; any other error marks it as damaged.
  if (!text) return {{}, !(errno == ENOENT || errno == ENOTDIR)};
  auto records = parse_as<std::vector<InstallRecord>>(*text);
  if (!records) return {{}, true};
  return {std::move(*records), false};
}

// Keeps a damaged index beside itself before it is replaced: a second name
// for the same file, or else a copy of its bytes.
void keep_damaged(const fs::path& index) {
  fs::path keep = index;
  keep += ".unreadable-" + core::time_id();
  if (::link(index.c_str(), keep.c_str()) == 0) return;
  auto text = core::read_regular(index);
  // Throwing here ends mutate_index before its write, so the damaged file stays as it is.
  if (!text) throw Error("could not keep a copy of the unreadable install index: " + core::os_error(errno));
  core::write_file_atomic(keep, *text);
}

// Holds an exclusive lock on "<index>.lock" beside the index, so that one
// process at a time changes it; released when the descriptor closes.
struct FileLock {
  core::Fd fd;
  explicit FileLock(const fs::path& index) {
    fs::path path = index;
    path += ".lock";
    if (index.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(index.parent_path(), ec);
      if (ec) throw Error(core::os_error(ec.value()));
    }
    // Close-on-exec matters for the lock too: a child program that inherited the descriptor would
    // keep the lock held after this process closed its own.
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) throw Error(core::os_error(errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      throw Error(core::os_error(errno));
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
};

// One locked read-change-write cycle. `change` returns whether to write.
template <class F>
void mutate_index(const fs::path& index, F change) {
  // Both locks are held until the write is done. The mutex is not recursive, so a change callback
  // must not start another cycle.
  std::lock_guard lock(index_mutex());
  FileLock file_lock(index);
  LoadedIndex loaded = load_index(index);
  // A damaged index loads as no records, so a callback that looks for a pair finds none, returns
  // false and leaves the file untouched; an upsert or a removal returns true and goes on to
  // replace it.
  if (!change(loaded.records)) return;
  if (loaded.damaged) keep_damaged(index);
  write_index(index, loaded.records);
}

bool same_pair(const InstallRecord& r, const std::string& slug, const std::string& platform) {
  return r.slug == slug && r.platform == platform;
}

void erase_pair(std::vector<InstallRecord>& records, const std::string& slug, const std::string& platform) {
  std::erase_if(records, [&](const InstallRecord& r) { return same_pair(r, slug, platform); });
}

}  // namespace

std::vector<InstallRecord> read_index(const fs::path& index) { return load_index(index).records; }

// Takes no lock itself, so a call from outside mutate_index could overwrite a change made
// meanwhile.
void write_index(const fs::path& index, const std::vector<InstallRecord>& records) {
  if (index.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(index.parent_path(), ec);
    if (ec) throw Error(core::os_error(ec.value()));
  }
  core::write_file_atomic(index, json::write(records));
}

void upsert_index_p(const fs::path& index, const std::string& slug, const std::string& installPath,
                    const std::string& version, const std::string& platform) {
  mutate_index(index, [&](std::vector<InstallRecord>& records) {
    erase_pair(records, slug, platform);
    // The new record goes last and has no launcher: with A, B, C stored, upserting A gives B, C,
    // A, and the launcher chosen for A is dropped. A caller that wants to keep it must not upsert
    // an unchanged record.
    records.push_back(InstallRecord{slug, installPath, version, platform, std::nullopt});
    return true;
  });
}

void remove_index_p(const fs::path& index, const std::string& slug, const std::string& platform) {
  mutate_index(index, [&](std::vector<InstallRecord>& records) {
    erase_pair(records, slug, platform);
    return true;
  });
}

void retag_version_p(const fs::path& index, const std::string& slug, const std::string& platform,
                     const std::string& version) {
  std::optional<std::string> folder;
  mutate_index(index, [&](std::vector<InstallRecord>& records) {
    for (auto& r : records) {
      if (!same_pair(r, slug, platform)) continue;
      r.version = version;
      // Copied out so that the marker can be rewritten after both locks are released.
      folder = r.installPath;
      return true;
    }
    return false;
  });
  if (!folder) return;
  if (auto marker = read_marker(*folder)) {
    try {
      write_marker_p(*folder, marker->slug, version, marker->platform, marker->files);
    } catch (const std::exception&) {
      // The marker follows the index on a best-effort basis.
    }
  }
}

void set_launch_exe_p(const fs::path& index, const std::string& slug, const std::string& platform,
                      const std::optional<std::string>& launcher) {
  mutate_index(index, [&](std::vector<InstallRecord>& records) {
    for (auto& r : records) {
      if (!same_pair(r, slug, platform)) continue;
      r.launchExe = launcher;
      return true;
    }
    return false;
  });
}

// Returns a copy of the first match, so the result stays valid when the list passed in is a
// temporary, as in adopt_scanned.
std::optional<InstallRecord> find_record(const std::vector<InstallRecord>& records, const std::string& slug,
                                         const std::string& platform) {
  for (const auto& r : records)
    if (same_pair(r, slug, platform)) return r;
  return std::nullopt;
}

std::optional<GameMarker> read_marker(const fs::path& folder) {
  auto text = core::read_regular(folder / kMarkerFile);
  if (!text) return std::nullopt;
  return parse_as<GameMarker>(*text);
}

void write_marker_p(const fs::path& folder, const std::string& slug, const std::string& version,
                    const std::string& platform, const std::vector<FileEntry>& files) {
  core::write_file_atomic(folder / kMarkerFile, json::write(GameMarker{slug, version, platform, files}));
}

std::optional<std::vector<FileEntry>> read_stored_state(const fs::path& folder) {
  auto text = core::read_regular(folder / kStateFile);
  if (!text) return std::nullopt;
  auto files = parse_as<std::vector<FileEntry>>(*text);
  // An empty list counts as no state, which makes read_state fall back to the marker and
  // adopt_scanned rebuild the file.
  if (!files || files->empty()) return std::nullopt;
  return files;
}

std::vector<FileEntry> read_state(const fs::path& folder) {
  if (auto stored = read_stored_state(folder)) return std::move(*stored);
  if (auto marker = read_marker(folder); marker && !marker->files.empty()) return std::move(marker->files);
  return {};
}

void write_state(const fs::path& folder, const std::vector<FileEntry>& files) {
  core::write_file_atomic(folder / kStateFile, engine::manifest::write_files(files));
}

}  // namespace vzl::install
