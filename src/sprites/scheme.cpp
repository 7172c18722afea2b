#include "sprites/scheme.hpp"

#include <sys/stat.h>

#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "commands/context/data_folder.hpp"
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
  std::unordered_map<std::string, rpa::Entry> entries;

  explicit OpenedArchive(const fs::path& path) : archive(path) {
    // Names come in byte order; of several with one normal form the later wins.
    for (const auto& name : archive.names()) {
      auto e = archive.entry(name);
      if (!e) continue;
      try {
        entries.insert_or_assign(rpa::norm(name), std::move(*e));
      } catch (const std::exception&) {
      }
    }
  }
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

// The few archives read last, so that a page of many layers of one game does
// not read and inflate the same index once per layer. Requests that arrive
// while an archive is being read wait for that one reading.
class ArchiveCache {
 public:
  using Opened = std::shared_ptr<const OpenedArchive>;

  Opened get(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const ArchiveKey key{path.string(), st.st_dev, st.st_ino, st.st_size,
                         std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
    std::promise<Opened> reading;
    std::optional<std::shared_future<Opened>> known;
    {
      std::lock_guard lock(mutex_);
      for (auto it = items_.begin(); it != items_.end() && !known; ++it) {
        if (it->first == key) {
          items_.splice(items_.begin(), items_, it);
          known = it->second;
        }
      }
      if (!known) {
        std::erase_if(items_, [&](const auto& item) { return item.first.path == key.path; });
        items_.emplace_front(key, reading.get_future().share());
        if (items_.size() > kKept) items_.pop_back();
      }
    }
    if (known) return known->get();
    // Read outside the lock: requests for other archives go on meanwhile.
    Opened opened;
    try {
      opened = std::make_shared<const OpenedArchive>(path);
    } catch (const std::exception&) {
    }
    reading.set_value(opened);
    if (!opened) {  // a failure is not kept: a mended archive is read again
      std::lock_guard lock(mutex_);
      std::erase_if(items_, [&](const auto& item) { return item.first == key; });
    }
    return opened;
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::list<std::pair<ArchiveKey, std::shared_future<Opened>>> items_;
};

ArchiveCache& archives() {
  static ArchiveCache cache;
  return cache;
}

std::optional<std::string> read_member(const fs::path& archive, std::string_view member) {
  auto opened = archives().get(archive);
  if (!opened) return std::nullopt;
  try {
    auto it = opened->entries.find(rpa::norm(member));
    if (it == opened->entries.end()) return std::nullopt;
    if (it->second.length > kMaxAsset) return std::nullopt;
    rpa::Bytes bytes = opened->archive.read(it->second);
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The bytes of a regular file, or why there are none: `not_regular` when no
// regular file stands there (missing, a folder, a pipe), so another source
// may be tried.
std::optional<std::string> read_loose(const fs::path& path, bool& not_regular) {
  std::error_code ec;
  not_regular = !fs::is_regular_file(path, ec);
  if (not_regular) return std::nullopt;
  return core::read_regular(path, kMaxAsset);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

constexpr std::string_view kDevRetryPrefix = "images/sprites/";

std::optional<std::string> from_dev_folder(const fs::path& folder, std::string_view path) {
  if (!sprite_store::is_sprite_file(path)) return std::nullopt;
  if (auto bytes = read_dev_candidate(folder, path)) return bytes;
  if (path.size() >= kDevRetryPrefix.size() && path.starts_with(kDevRetryPrefix)) {
    const std::string_view rest = path.substr(kDevRetryPrefix.size());
    if (sprite_store::is_sprite_file(rest)) return read_dev_candidate(folder, rest);
  }
  return std::nullopt;
}

std::optional<std::string> from_game(const commands::AppHandle& app, const Target& target) {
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

std::optional<std::string> read_asset(const fs::path& install, std::optional<std::string_view> archive,
                                      std::string_view path) {
  const fs::path game = install::find_game_dir(install).value_or(install / "game");
  const auto file = paths::safe_join(game, path);
  if (!file) return std::nullopt;
  bool not_regular = false;
  auto bytes = read_loose(*file, not_regular);
  if (bytes || !not_regular) return bytes;
  if (!archive) return std::nullopt;
  const auto archive_path = paths::safe_join(game, *archive);
  if (!archive_path) return std::nullopt;
  return read_member(*archive_path, path);
}

std::optional<std::string> read_dev_candidate(const fs::path& folder, std::string_view path) {
  const auto file = paths::safe_join(folder, path);
  if (!file) return std::nullopt;
  bool not_regular = false;
  return read_loose(*file, not_regular);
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
    std::optional<std::string> bytes;
    if (const auto folder = sprite_store::read_root(data, target->slug))
      bytes = from_dev_folder(*folder, target->path);
    else
      bytes = from_game(app, *target);
    if (!bytes) return {};
    return SchemeResponse{200,
                          {{"content-type", content_type(target->path)},
                           {"cache-control", "no-store"},
                           {"access-control-allow-origin", "*"}},
                          std::move(*bytes)};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vzl::sprites
