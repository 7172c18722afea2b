#include "sprites/scheme.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "install/index.hpp"
#include "install/scan.hpp"
#include "paths/paths.hpp"
#include "rpa/rpa.hpp"
#include "sprites/sprite_store.hpp"

namespace vzl::sprites {
namespace fs = std::filesystem;
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]);
      const int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// An archive whose index was read once, with its records by normal name.
struct OpenedArchive {
  rpa::Archive archive;
  std::unordered_map<std::string, const rpa::Entry*> entries;
  std::size_t held = 0;  // about how many bytes the two hold

  explicit OpenedArchive(core::Fd file) : archive(std::move(file)) {
    // Names come in byte order; of several with one normal form the later wins.
    for (const auto& [name, e] : archive.records()) {
      if (!e) continue;
      try {
        entries.insert_or_assign(rpa::norm(name), &*e);
      } catch (const Error&) {
        // A name that is not UTF-8 names nothing that can be asked for.
      }
    }
    held = archive.held();
    for (const auto& [name, e] : entries) held += name.size() + kEntryOverhead;
  }

  // A map node with its hash, the name's own size and the bucket.
  static constexpr std::size_t kEntryOverhead = 96;
};

// Which file an opened archive was read from: a changed file is read again.
struct ArchiveKey {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const ArchiveKey&) const = default;
};

// The archives read last, so that a page of many layers of one game does not
// read and inflate the same index once per layer, up to kArchiveCache bytes. A
// refused index (its form or its size) is kept too, as nothing, so a hostile
// archive is not read again until it changes; a reading that failed for the
// moment (a read error, memory that ran out) is not kept. Requests that
// arrive while an archive is being read wait for that one reading.
class ArchiveCache {
 public:
  using Opened = std::shared_ptr<const OpenedArchive>;

  // The archive `file` (an open descriptor of the regular file at `path`).
  Opened get(const fs::path& path, core::Fd file) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return nullptr;
    const ArchiveKey key{path.string(), st.st_dev, st.st_ino, st.st_size,
                         std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
    std::promise<Opened> reading;
    std::optional<std::shared_future<Opened>> known;
    {
      std::lock_guard lock(mutex_);
      for (auto it = items_.begin(); it != items_.end() && !known; ++it) {
        if (it->key == key) {
          items_.splice(items_.begin(), items_, it);
          known = it->opened;
        }
      }
      if (!known) {
        std::erase_if(items_, [&](const Item& item) { return item.key.path == key.path; });
        items_.push_front(Item{key, reading.get_future().share(), 0});
      }
    }
    if (known) return known->get();
    // Read outside the lock: requests for other archives go on meanwhile.
    Opened opened;
    bool refusal = true;
    try {
      opened = std::make_shared<const OpenedArchive>(std::move(file));
    } catch (const Error& e) {
      refusal = std::string_view(e.what()) != rpa::kReadFailed;
    } catch (const std::exception&) {
      refusal = false;
    }
    reading.set_value(opened);
    std::lock_guard lock(mutex_);
    if (!opened && !refusal) {
      std::erase_if(items_, [&](const Item& item) { return item.key == key; });
      return nullptr;
    }
    for (auto& item : items_)
      if (item.key == key) item.held = key.path.size() + sizeof(Item) + (opened ? opened->held : 0);
    trim();
    return opened;
  }

  // The bytes the kept archives hold, readings in progress not counted.
  std::size_t held() {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& item : items_) total += item.held;
    return total;
  }

 private:
  struct Item {
    ArchiveKey key;
    std::shared_future<Opened> opened;
    std::size_t held;
  };

  // Drops the archives read longest ago until the rest fit.
  void trim() {
    std::size_t total = 0;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      total += it->held;
      if (total > kArchiveCache) {
        items_.erase(it, items_.end());
        return;
      }
    }
  }

  std::mutex mutex_;
  std::list<Item> items_;
};

ArchiveCache& archives() {
  static ArchiveCache cache;
  return cache;
}

// The body of a regular file opened for reading.
std::optional<Body> file_body(core::Fd file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxAsset)
    return std::nullopt;
  auto owned = std::make_shared<const core::Fd>(std::move(file));
  Body body;
  body.fd = owned->get();
  body.length = static_cast<std::uint64_t>(st.st_size);
  body.source = std::move(owned);
  return body;
}

std::optional<Body> read_member(const fs::path& game, std::string_view archive, std::string_view member) {
  core::Fd file(paths::open_joined(game, archive));
  if (!file) return std::nullopt;
  auto opened = archives().get(game / archive, std::move(file));
  if (!opened) return std::nullopt;
  try {
    auto it = opened->entries.find(rpa::norm(member));
    if (it == opened->entries.end()) return std::nullopt;
    const rpa::Entry& e = *it->second;
    if (e.length > kMaxAsset) return std::nullopt;
    Body body;
    body.length = opened->archive.stored_length(e);
    body.prefix = e.prefix;
    body.offset = e.offset;
    body.fd = opened->archive.fd();
    body.source = std::move(opened);
    return body;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The regular file `path` below `folder`, or why there is none: `not_regular`
// when no regular file stands there (missing, a folder, a pipe), so another
// source may be tried; a refused path or a link leading out is not that.
std::optional<Body> read_loose(const fs::path& folder, std::string_view path, bool& not_regular) {
  core::Fd file(paths::open_joined(folder, path));
  not_regular = !file && (errno == ENOENT || errno == ENOTDIR || errno == EISDIR || errno == EINVAL);
  if (!file) return std::nullopt;
  return file_body(std::move(file));
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

constexpr std::string_view kDevRetryPrefix = "images/sprites/";

std::optional<Body> from_dev_folder(const fs::path& folder, std::string_view path) {
  if (!sprite_store::is_sprite_file(path)) return std::nullopt;
  if (auto body = read_dev_candidate(folder, path)) return body;
  if (path.size() >= kDevRetryPrefix.size() && path.starts_with(kDevRetryPrefix)) {
    const std::string_view rest = path.substr(kDevRetryPrefix.size());
    if (sprite_store::is_sprite_file(rest)) return read_dev_candidate(folder, rest);
  }
  return std::nullopt;
}

std::optional<Body> from_game(const commands::AppHandle& app, const Target& target) {
  const auto records = install::read_index(commands::index_path(app));
  for (const auto& record : records) {
    if (record.slug != target.slug) continue;
    return read_asset(paths::from_text(record.installPath), kImagesArchive, target.path);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Target> parse_uri(std::string_view uri) {
  const std::size_t sep = uri.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view rest = uri.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string text = core::lossy_utf8(percent_decode(rest.substr(slash + 1)));
  const std::size_t split = text.find('/');
  if (split == std::string::npos || split == 0 || split + 1 == text.size()) return std::nullopt;
  return Target{text.substr(0, split), text.substr(split + 1)};
}

std::size_t read_body(const Body& body, std::uint64_t at, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  if (at < body.prefix.size()) {
    done = std::min(out.size(), static_cast<std::size_t>(body.prefix.size() - at));
    std::memcpy(out.data(), body.prefix.data() + at, done);
    at += done;
  }
  const std::uint64_t from = at - body.prefix.size();
  if (done == out.size() || from >= body.length) return done;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, body.length - from));
  for (;;) {
    const ssize_t got = ::pread(body.fd, out.data() + done, want, static_cast<off_t>(body.offset + from));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error(core::os_error(errno));
    if (got == 0) throw Error("The file ended early.");
    return done + static_cast<std::size_t>(got);
  }
}

std::optional<Body> read_asset(const fs::path& install, std::optional<std::string_view> archive,
                               std::string_view path) {
  const fs::path game = install::find_game_dir(install).value_or(install / "game");
  bool not_regular = false;
  auto body = read_loose(game, path, not_regular);
  if (body || !not_regular || !archive) return body;
  return read_member(game, *archive, path);
}

std::optional<Body> read_dev_candidate(const fs::path& folder, std::string_view path) {
  bool not_regular = false;
  return read_loose(folder, path, not_regular);
}

std::string content_type(std::string_view path) {
  if (ends_with(path, ".webp")) return "image/webp";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".json")) return "application/json";
  return "application/octet-stream";
}

SchemeResponse handle_request(const commands::AppHandle& app, std::string_view uri) {
  try {
    const auto target = parse_uri(uri);
    if (!target) return {};
    const fs::path data = commands::files_dir(app);
    std::optional<Body> body;
    if (const auto folder = sprite_store::read_root(data, target->slug))
      body = from_dev_folder(*folder, target->path);
    else
      body = from_game(app, *target);
    if (!body) return {};
    return SchemeResponse{200,
                          {{"content-type", content_type(target->path)},
                           {"cache-control", "no-store"},
                           {"access-control-allow-origin", "*"}},
                          std::move(*body)};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vzl::sprites
