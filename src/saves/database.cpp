/*
 * Keeps the save store's JSON documents, one folder per kind. Publishing adds a document under a
 * new id and reading takes the greatest name, so ids must sort in the order they were made. Store
 * paths are checked before use.
 */
#include "saves/database.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/names.hpp"
#include "saves/locations.hpp"
#include "saves/saves.hpp"

namespace fs = std::filesystem;

namespace vzl::saves {

namespace {
// Config documents and journals are a few hundred bytes; a manifest lists
// about 100 bytes per save file.
constexpr std::uint64_t kMaxDocument = 64ull << 20;
}  // namespace

std::string new_id() { return core::time_id(); }

void publish_text(const fs::path& db, const fs::path& dir, const std::string& text) {
  check_store_path(db, dir);  // before anything is made through a link
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail(ec);
  // Checked again because the folders may only exist since the call above.
  check_store_path(db, dir);
  core::publish_json(dir, new_id(), text);
  core::sync_folder(dir.parent_path());  // a folder made just now must stay too
}

std::string read_document(const fs::path& db, const fs::path& file) {
  check_store_path(db, file);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) throw Error(core::os_error(errno));
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxDocument)
    throw Error("Damaged save data: " + file.filename().string() + " is too large.");
  return core::read_file(file);
}

std::optional<json::Value> latest_json(const fs::path& db, const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  check_store_path(db, dir);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) fail(ec);
  std::string newest;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The length test leaves out a bare ".json".
    if (name.size() > 5 && name.ends_with(".json") && name > newest) newest = std::move(name);
  }
  // A failed increment also ends the loop, so without this a partial listing could pass off an
  // older document as the newest.
  if (ec) fail(ec);
  if (newest.empty()) return std::nullopt;
  return json::parse(read_document(db, dir / newest));
}

Config config(const fs::path& db) {
  auto doc = latest_json(db, db / "config");
  if (!doc) return Config{};
  return json::from_value<Config>(*doc);
}

void configure(const fs::path& db, const std::vector<std::string>& roots) {
  // recovery::recover is given the configured folders, so they must not change while a restore is
  // pending.
  if (recovery::pending(db)) throw Error("Recover the interrupted restore before changing save folders.");
  Config next;
  next.roots = locations::validate_roots(db, roots);
  next.automatic = config(db).automatic;
  publish_json(db, db / "config", next);
}

}  // namespace vzl::saves
