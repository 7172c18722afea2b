#include "saves/saves.hpp"

#include <openssl/evp.h>

#include "core/error.hpp"

namespace vzl::saves {

std::filesystem::path db_path(const std::filesystem::path& base, const std::string& slug,
                              const std::string& platform) {
  std::string key = slug;
  key.push_back('\0');
  key += platform;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw Error("SHA-256 is not available");
  static const char hex[] = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < len; ++i) {
    name.push_back(hex[digest[i] >> 4]);
    name.push_back(hex[digest[i] & 15]);
  }
  return base / "save-backups" / name;
}

}  // namespace vzl::saves
