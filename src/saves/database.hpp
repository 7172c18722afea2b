#pragma once
// The save database of one game (save-backups/<key hash> in the data folder):
// time-ordered identifiers, small JSON documents published atomically, and
// the game's save settings.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vzl::saves {

// Time-ordered identifier: 39-digit nanosecond time, "-", 10-digit counter.
std::string new_id();

// Publishes `text` (compact JSON) into `dir` as <new id>.json: written as
// ".part" (create-new), flushed, renamed, the folder flushed, then every other
// file of the folder removed. `db` is the save database `dir` belongs to; the
// folder is refused when it or a folder above it, up to the data folder, is a
// link.
void publish_text(const std::filesystem::path& db, const std::filesystem::path& dir, const std::string& text);

template <class T>
void publish_json(const std::filesystem::path& db, const std::filesystem::path& dir, const T& document) {
  publish_text(db, dir, json::write(document));
}

// The document with the greatest ".json" name in `dir`, parsed; no value when
// the folder does not exist or holds none. A damaged newest document is an
// error (an older one is never used instead).
std::optional<json::Value> latest_json(const std::filesystem::path& db, const std::filesystem::path& dir);

// Reads a small save document (a config, journal or snapshot manifest) whole:
// a link, a non-regular file or one above the size limit is refused.
std::string read_document(const std::filesystem::path& db, const std::filesystem::path& file);

// The save settings of one game.
struct Config {
  std::vector<std::string> roots;
  bool automatic = true;
  VZL_JSON_FIELDS(Config, required("roots", &Config::roots), required("automatic", &Config::automatic))
};

// The current settings; without any document, no folders and automatic on.
Config config(const std::filesystem::path& db);

// Replaces the save folders (validated, canonical), keeping `automatic`.
// Refused while a restore is pending.
void configure(const std::filesystem::path& db, const std::vector<std::string>& roots);

}  // namespace vzl::saves
