/*
 * Keeps a JSON snapshot on disk for each token and platform pair. Writing wraps the value in a
 * schema-tagged document and publishes it under a name made of time digits; reading lists the JSON
 * files in the same hashed folder and tries them from the greatest name down. Nothing is held in
 * memory between calls, so the folder name is the one link between the two.
 */
#include "library_cache/library_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/remove.hpp"
#include "core/sha256.hpp"

namespace fs = std::filesystem;

namespace vzl::library_cache {
namespace {

bool is_schema_one(const json::Value& v) { return v.as_unsigned() == std::uint64_t{1}; }

}  // namespace

fs::path directory(const fs::path& root, const std::string& token, const std::string& platform) {
  std::string key = token;
  // The zero byte keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
  // hash to the same folder.
  key.push_back('\0');
  key += platform;
  return root / core::sha256_hex(key);
}

std::optional<json::Value> read(const fs::path& root, const std::string& token, const std::string& platform) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::path dir = directory(root, token, platform);
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // A file that cannot be parsed, or has another schema, gives way to the next older one.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    json::Value doc;
    try {
      // Read as a generic document: a key given twice counts with its last value.
      doc = json::last_value_wins(json::parse(core::read_file(dir / *name)));
    } catch (const std::exception&) {
      continue;
    }
    const json::Value* schema = doc.find("schema");
    if (!schema || !is_schema_one(*schema)) continue;
    const json::Value* snapshot = doc.find("snapshot");
    // A schema 1 document without a snapshot ends the search; older files are not tried.
    if (!snapshot) return std::nullopt;
    return *snapshot;
  }
  return std::nullopt;
}

void write(const fs::path& root, const std::string& token, const std::string& platform, const json::Value& snapshot) {
  json::Value doc = json::Value::object();
  doc.set("schema", 1);
  doc.set("snapshot", snapshot);
  core::publish_json(directory(root, token, platform), core::time_digits(), json::dump(doc));
}

void clear(const fs::path& folder) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return;  // cannot be examined, normally because it is not there
  core::remove_tree(fs::absolute(folder), {});
}

}  // namespace vzl::library_cache
