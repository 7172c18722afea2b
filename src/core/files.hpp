#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"

namespace vzl::core {

// The per-user data folder joined with the application identifier:
// $XDG_DATA_HOME/<id>, else <home>/.local/share/<id>. Computed, never created.
// Fails with "unknown path" when no home folder can be determined.
std::filesystem::path data_dir(std::string_view app_id);

// The home folder the user database gives this process's user; empty when
// it gives none.
std::string user_db_home();

// Time-ordered identifiers: Unix time in nanoseconds as 39 digits, then "-"
// and a process-wide counter as 10 digits. Names sort in creation order.
std::string time_id();
// The 39-digit time part alone.
std::string time_digits();

// Publishes a small JSON document atomically in `dir`: writes "<stem>.part"
// (create-new), flushes it to disk, renames it to "<stem>.json", then deletes
// every other file of the folder. Returns the published path.
std::filesystem::path publish_json(const std::filesystem::path& dir, const std::string& stem, std::string_view text);

// Writes a whole file under a temporary name in the same folder
// ("." + its name + "." + time_id() + ".tmp"), flushes it and renames it over
// `path`, so readers never see a partial file.
// Writes all `len` bytes to `fd`, retrying short writes and interrupted
// calls; answers 0, or the errno of the write that failed.
int write_all(int fd, const void* data, std::size_t len);

void write_file_atomic(const std::filesystem::path& path, std::string_view text);

// Whether `name` is the temporary name of a write_file_atomic (of any file)
// or of a publish_json.
bool is_atomic_temporary(std::string_view name);

// Removes the temporary files of atomic writes that a crash left directly in
// `dir`: those whose name says so and whose last change is at least
// `min_age` old, so a write in progress elsewhere is never disturbed.
// Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir,
                              std::chrono::seconds min_age = std::chrono::seconds(60));

// Opens a regular file for reading without waiting: a pipe, device or folder
// in its place is refused (-1 with errno EINVAL, or EISDIR for a folder), so
// callers never block on a pipe or read a device without end. `flags` adds
// open flags: O_NOFOLLOW refuses a symbolic link in the file's place (ELOOP).
int open_regular(const std::filesystem::path& path, int flags = 0);

// Opens `relative` below the open folder `folder` (openat2 with the kernel's
// RESOLVE_BENEATH): a ".." that climbs out, an absolute link and a link that
// leads out, whenever it was put there, are refused (EXDEV, or ELOOP); links
// that stay below are followed, or with `no_links` refused too (ELOOP).
// Answers the descriptor or -1 with errno.
int open_beneath(int folder, const std::filesystem::path& relative, int flags, unsigned mode = 0,
                 bool no_links = false);

// Opens the regular file `relative` below the folder `base` like
// open_regular, resolving the symbolic links along `relative` as it opens
// (the kernel's RESOLVE_BENEATH): a link that leads out of `base`, whenever it
// was put there, an absolute link and a ".." that climbs out are refused
// (EXDEV, or ELOOP); links that stay below `base` are followed. `base` itself
// is opened as named.
int open_regular_below(const std::filesystem::path& base, const std::filesystem::path& relative, int flags = 0);

// Opens a file for writing without waiting, creating it when missing:
// `flags` (O_TRUNC, O_APPEND, O_EXCL) gets O_WRONLY, O_CREAT, O_NOFOLLOW and
// O_CLOEXEC added. A symbolic link, pipe, socket or device in the file's
// place is never followed or opened for long: it is removed and a new file
// made in its place. A folder there fails (EISDIR). Answers the descriptor of
// a regular file, or -1 with errno.
int open_writable(const std::filesystem::path& path, int flags, unsigned mode = 0666);

// Largest document the launcher reads whole by default (the install index,
// markers, file states, the library cache): far above any real one, far
// below what would stall a start or exhaust memory.
inline constexpr std::uint64_t kMaxDocument = std::uint64_t{64} << 20;

// Reads a whole regular file, opened with open_regular: no value on failure,
// with errno telling why (EFBIG for a file larger than `max_bytes`, which is
// not read).
std::optional<std::string> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxDocument);

// Reads a whole regular file; fails with the operating system's error (a
// pipe, device or folder in its place is refused like by open_regular, a file
// larger than `max_bytes` with EFBIG).
std::string read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxDocument);

// Flushes a folder's entries (names created, renamed or removed in it) to
// stable storage; failures are ignored.
void sync_folder(const std::filesystem::path& dir);

// Flushing many new files to stable storage at once, cheaper than one fsync a
// file: made on a folder before the files are written, flush() writes every
// file of that folder's file system to disk and fails with any write-back
// error met on that file system since it was made.
class FileSystemFlush {
 public:
  explicit FileSystemFlush(const std::filesystem::path& folder);
  void flush();

 private:
  Fd fd_;
};

// Whether `path` is `base` or lies below it, comparing whole components.
bool is_within(const std::filesystem::path& base, const std::filesystem::path& path);

// The operating system's error text for errno `err`.
std::string os_error(int err);

}  // namespace vzl::core
