/*
 * Locates a game's save database and detects an unfinished restore there, both without touching
 * the disk's contents.
 */
#include "saves/saves.hpp"

#include <sys/stat.h>

#include "core/names.hpp"
#include "core/sha256.hpp"

namespace vzl::saves {

std::filesystem::path db_path(const std::filesystem::path& base, const std::string& slug, const std::string& platform) {
  std::string key = slug;
  // Keeps the pair unambiguous: without it, "ab" with "c" and "a" with "bc" would share one
  // folder.
  key.push_back('\0');
  key += platform;
  return base / core::kSaveBackupsFolder / core::sha256_hex(key);
}

}  // namespace vzl::saves

namespace vzl::saves::recovery {

bool pending(const std::filesystem::path& db) {
  struct stat st {};
  // The journal is not read, so a committed one still counts until it is gone.
  return ::stat((db / core::kRestoreJournal).c_str(), &st) == 0;
}

}  // namespace vzl::saves::recovery
