/*
 * Reads, writes and opens files on Linux so that a crash, a pipe or a link in an unexpected place
 * does little harm. Writers fill a new temporary file, flush it, rename it into place and flush
 * the folder; remove_stale_temporaries later recognises what a crash left by the shape of those
 * names, so name builders and is_atomic_temporary must change together. Functions that open
 * descriptors report through -1 and errno, which their callers must read before another call
 * changes it, while the whole-file writers and read_file throw Error.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.hpp"
#include "core/fd.hpp"

namespace fs = std::filesystem;

namespace vzl::core {

// ENOENT, for example, gives "No such file or directory (os error 2)".
std::string os_error(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

void sync_folder(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

FileSystemFlush::FileSystemFlush(const fs::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  // The descriptor must be open before the files are written, since syncfs reports write-back
  // errors relative to the time its descriptor was opened.
  if (!fd_) throw Error(os_error(errno));
}

void FileSystemFlush::flush() {
  if (::syncfs(fd_.get()) != 0) throw Error(os_error(errno));
}

// Compares names only and touches no disk: /a/bc is not below /a/b, but /a/b/../c counts as below
// it, since ".." and links are not resolved.
bool is_within(const fs::path& base, const fs::path& path) {
  auto p = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // the empty element of a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

std::string user_db_home() {
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  // pw_dir points into buf, so it is copied into the returned string before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return {};
}

fs::path data_dir(std::string_view app_id) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG specification demands, and the home folder is
  // used instead.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / app_id;
  const char* h = std::getenv("HOME");
  const std::string home = h && *h ? std::string(h) : user_db_home();
  if (home.empty()) throw Error("unknown path");
  return fs::path(home) / ".local" / "share" / app_id;
}

std::string time_digits() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  char buf[48];
  // Zero padding makes text order equal number order. A long long has at most 19 digits, so at
  // least 20 zeros lead.
  std::snprintf(buf, sizeof buf, "%039lld", static_cast<long long>(ns));
  return buf;
}

std::string time_id() {
  static std::atomic<std::uint64_t> counter{0};
  // fetch_add gives each thread its own number, which keeps names apart when two calls read the
  // same clock value. The remainder holds the number to the ten digits is_atomic_temporary
  // expects.
  auto n = counter.fetch_add(1) % 10000000000ULL;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010llu", static_cast<unsigned long long>(n));
  return time_digits() + "-" + buf;
}

int write_all(int fd, const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      // The interrupted call wrote nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

// Takes the descriptor by value, so it is closed on every way out, exceptions included.
void write_all_and_sync(Fd fd, std::string_view text, const fs::path& path) {
  if (int err = write_all(fd.get(), text.data(), text.size())) throw Error(os_error(err) + ": " + path.string());
  if (::fsync(fd.get()) != 0) throw Error(os_error(errno));
  // Closed explicitly because the destructor would drop an error that close reports.
  if (fd.close() != 0) throw Error(os_error(errno));
}

// Writes `text` to a new file at `path` (create-new) and flushes it to disk;
// removes the file again on failure.
void write_new_synced(const fs::path& path, std::string_view text) {
  // O_EXCL refuses any existing name, even a link. The open stays outside the try block, so a file
  // that was already there is not removed by the clean-up.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) throw Error(os_error(errno));
  try {
    write_all_and_sync(std::move(fd), text, path);
  } catch (...) {
    // The error_code form does not throw, so the original exception is the one passed on.
    std::error_code ec;
    fs::remove(path, ec);
    throw;
  }
}

}  // namespace

fs::path publish_json(const fs::path& dir, const std::string& stem, std::string_view text) {
  fs::create_directories(dir);
  fs::path part = dir / (stem + ".part");
  fs::path done = dir / (stem + ".json");
  write_new_synced(part, text);
  std::error_code ec;
  fs::rename(part, done, ec);
  if (ec) {
    fs::remove(part, ec);
    throw Error(ec.message());
  }
  // The new name must be on disk before the older documents are deleted; otherwise a crash could
  // leave neither.
  sync_folder(dir);
  // Every other entry is removed as a file: folders stay, links go as links.
  // A folder that cannot be listed fails like any other step.
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path() != done) ::unlink(it->path().c_str());
  if (ec) throw Error(os_error(ec.value()));
  return done;
}

void write_file_atomic(const fs::path& path, std::string_view text) {
  // A bare file name has an empty parent, which stands for the current folder.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // It must lie in the target's own folder, because rename cannot cross file systems.
  fs::path tmp = dir / ("." + path.filename().string() + "." + time_id() + ".tmp");
  write_new_synced(tmp, text);
  // Rename replaces the name itself: a link at path is replaced, not followed, and the new file
  // has its own permissions rather than the old file's.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Kept because removing the temporary file may change errno.
    int e = errno;
    std::error_code ec;
    fs::remove(tmp, ec);
    throw Error(os_error(e));
  }
  sync_folder(dir);
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_atomic_temporary(std::string_view name) {
  // publish_json: the 39 time digits, then ".part".
  if (name.size() == 39 + 5 && name.ends_with(".part") && all_digits(name.substr(0, 39))) return true;
  // write_file_atomic: ".", the file's name, ".", the time id, ".tmp".
  constexpr std::size_t id = 39 + 1 + 10;
  // The shortest match is 57 characters: a dot, a one-character file name, a dot, the 50 of the
  // time id and ".tmp".
  if (!name.starts_with('.') || !name.ends_with(".tmp") || name.size() < 1 + 1 + 1 + id + 4) return false;
  // Cut from the end, since the file's own name may contain dots. For a name of 57 characters the
  // tail starts at 57 - 4 - 50 - 1 = 2 and runs 51 characters, with the '-' at its index 40.
  std::string_view tail = name.substr(name.size() - 4 - id - 1, id + 1);
  return tail[0] == '.' && all_digits(tail.substr(1, 39)) && tail[40] == '-' && all_digits(tail.substr(41));
}

void remove_stale_temporaries(const fs::path& dir, std::chrono::seconds min_age) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  // A missing or unreadable folder sets ec and ends the loop at once.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_atomic_temporary(it->path().filename().native())) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;  // links are not followed
    if (it->is_symlink(entry_ec)) continue;
    auto changed = it->last_write_time(entry_ec);
    // A change time in the future gives a negative age, so with the default min_age such a file
    // stays.
    if (entry_ec || now - changed < min_age) continue;
    ::unlink(it->path().c_str());
  }
}

namespace {

// O_NONBLOCK keeps the open of a pipe from waiting for a writer, and O_NOCTTY keeps a terminal
// from becoming the controlling one.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The descriptor when it is a regular file's; else -1 with errno (EISDIR for a
// folder, EINVAL for anything else).
int only_regular(Fd fd) {
  // Leaves errno as the failed open set it.
  if (!fd) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    fd.reset();
    // Set after the close, which could overwrite it.
    errno = err;
    return -1;
  }
  return fd.release();
}

}  // namespace

int open_regular(const fs::path& path, int flags) { return only_regular(Fd(::open(path.c_str(), flags | kReadFlags))); }

int open_beneath(int folder, const fs::path& relative, int flags, unsigned mode, bool no_links) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 fails with EINVAL when a mode is given without a flag that creates a file.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    // EAGAIN: a rename elsewhere on the file system raced the lookup.
    if (fd < 0 && (errno == EAGAIN || errno == EINTR) && attempt < 8) continue;
    return static_cast<int>(fd);
  }
}

int open_regular_below(const fs::path& base, const fs::path& relative, int flags) {
  Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return -1;
  return only_regular(Fd(open_beneath(dir.get(), relative, flags | kReadFlags)));
}

// Looks, removes what is not a regular file, opens, then checks the opened descriptor again,
// because the name can change between the steps. Each such change costs one of three attempts.
int open_writable(const fs::path& path, int flags, unsigned mode) {
  const int all = flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
      }
      // ENOENT means another process removed it first, which serves as well.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    }
    Fd fd(::open(path.c_str(), all, static_cast<mode_t>(mode)));
    if (!fd) {
      // A link or a pipe without reader put in its place since the look.
      if (errno == ELOOP || errno == ENXIO) continue;
      return -1;
    }
    if (::fstat(fd.get(), &st) != 0) return -1;
    // A pipe with a reader or a device opens without error, so only fstat reveals it; the next
    // attempt removes it.
    if (!S_ISREG(st.st_mode)) continue;
    const int now = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK was needed only for the open, so the caller gets a descriptor with ordinary
    // blocking writes.
    if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
  }
  errno = EBUSY;
  return -1;
}

std::optional<std::string> read_regular(const fs::path& path, std::uint64_t max_bytes) {
  Fd fd(open_regular(path));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    // Checked before each read, so memory holds at most one 64 KiB piece beyond the limit; a file
    // of exactly max_bytes is accepted.
    if (out.size() > max_bytes) {  // grew while being read
      errno = EFBIG;
      return std::nullopt;
    }
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      fd.reset();
      errno = err;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string read_file(const fs::path& path, std::uint64_t max_bytes) {
  auto text = read_regular(path, max_bytes);
  if (!text) throw Error(os_error(errno));
  return std::move(*text);
}

}  // namespace vzl::core
