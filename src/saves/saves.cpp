#include "saves/saves.hpp"

#include "core/text.hpp"

namespace vzl::saves {

std::filesystem::path db_path(const std::filesystem::path& base, const std::string& slug,
                              const std::string& platform) {
  std::string key = slug;
  key.push_back('\0');
  key += platform;
  return base / "save-backups" / core::sha256_hex(key);
}

}  // namespace vzl::saves
