#pragma once
// SHA-256 of texts and of files.
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vzl::core {

// A running SHA-256, for bytes hashed as they pass (OpenSSL EVP).
class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  // The lower-case hexadecimal digest; the hasher is spent afterwards.
  std::string hex();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal SHA-256 of a regular file's whole content, read as a
// stream. The file is opened with open_regular, so a pipe or device in its
// place is refused at once instead of waited on. Fails with the operating
// system's error when the file cannot be opened or read to the end (a folder
// in the file's place fails with EISDIR). `flags` as for open_regular
// (O_NOFOLLOW: a symbolic link in the file's place fails).
std::string sha256_file(const std::filesystem::path& path, int flags = 0);

}  // namespace vzl::core
