/*
 * Reads and writes the sprite files of the data folder. The functions for one game's manifest turn
 * its slug into a file name only after valid_slug accepts it, and reading then passes through one
 * UTF-8 check. Developer folders work differently: the slug is just a key looked up in a JSON
 * object. No state is held between calls, so each call sees the disk as it is then.
 */
#include "sprites/sprite_store.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace vzl::sprite_store {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kManifestPrefix = "sprites-";
constexpr std::string_view kPublishedPrefix = "sprites-published-";
constexpr std::string_view kJson = ".json";

// A text as a quoted literal with backslash escapes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up are not negative and skip the control-character test
  // below; UTF-8 sequences pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::optional<std::string> read_text(const fs::path& path) {
  auto text = core::read_regular(path);
  if (!text || !core::is_utf8(*text)) return std::nullopt;
  return text;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first: for a shorter text the subtraction would wrap around.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// With '/' and '.' excluded, a slug stays within one file name and cannot lead to another folder.
bool valid_slug(std::string_view slug) {
  if (slug.empty()) return false;
  for (char c : slug)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool is_sprite_file(std::string_view name) {
  static constexpr std::array<std::string_view, 8> suffixes = {
      ".model3.json", ".moc3", ".exp3.json", ".motion3.json", ".cdi3.json", ".physics3.json", ".png", ".webp"};
  // "Hero.PNG" passes, while "hero.json" does not, since only the longer JSON suffixes are listed.
  const std::string lower = core::to_lower(name);
  for (auto s : suffixes)
    if (ends_with(lower, s)) return true;
  return false;
}

std::optional<std::string> read_manifest(const fs::path& data, std::string_view slug) {
  if (!valid_slug(slug)) return std::nullopt;
  return read_text(data / (std::string(kManifestPrefix) + std::string(slug) + std::string(kJson)));
}

std::optional<fs::path> published_path(const fs::path& data, std::string_view slug) {
  if (!valid_slug(slug)) return std::nullopt;
  return data / (std::string(kPublishedPrefix) + std::string(slug) + std::string(kJson));
}

std::optional<std::string> read_published(const fs::path& data, std::string_view slug) {
  auto path = published_path(data, slug);
  if (!path) return std::nullopt;
  return read_text(*path);
}

void clear_published(const fs::path& data, std::string_view slug) {
  auto path = published_path(data, slug);
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
  // Other failures, such as a denied permission, do reach the caller.
  if (ec && ec != std::errc::no_such_file_or_directory) throw Error(ec.message());
}

void clear_all_published(const fs::path& data) {
  const std::string temporary_prefix = "." + std::string(kPublishedPrefix);
  std::error_code ec;
  // A folder that cannot be opened, or an error while stepping, sets `ec` and ends the loop
  // quietly.
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The strict comparison asks for at least one character between prefix and suffix:
    // "sprites-published-.json" is exactly 18 + 5 = 23 long and is left alone.
    const bool cache = name.size() > kPublishedPrefix.size() + kJson.size() && name.starts_with(kPublishedPrefix) &&
                       ends_with(name, kJson);
    // What a write cut short left behind: the cache's text under its temporary name.
    const bool leftover = name.starts_with(temporary_prefix) && core::is_atomic_temporary(name);
    if (cache || leftover) ::unlink(it->path().c_str());
  }
}

void write_published(const fs::path& data, std::string_view slug, std::string_view text) {
  auto path = published_path(data, slug);
  // Unlike reading and clearing, writing reports a bad slug; it is quoted so control characters in
  // it show as escapes.
  if (!path) throw Error("invalid game slug: " + quoted(slug));
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) throw Error(ec.message());
  core::write_file_atomic(*path, text);
}

std::optional<fs::path> read_root(const fs::path& data, std::string_view slug) {
  auto text = core::read_regular(data / kRootsFile);
  if (!text) return std::nullopt;
  try {
    const json::Value roots = json::last_value_wins(json::parse(*text));
    if (!roots.is_object()) return std::nullopt;
    std::optional<fs::path> found;
    for (const auto& [key, value] : roots.as_object().members) {
      // The loop runs to the end even after a match, so one value that is not text voids the whole
      // file: {"a": "/x", "b": 3} gives nothing for "a".
      if (!value.is_string()) return std::nullopt;
      if (key == slug) found = fs::path(value.as_string());
    }
    // A NUL inside the path would cut it short when handed to the system as a C string.
    if (!found || !found->is_absolute() || found->string().find('\0') != std::string::npos) return std::nullopt;
    return found;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vzl::sprite_store
