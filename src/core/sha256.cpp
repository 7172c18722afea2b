/*
 * Hashes bytes with an OpenSSL context that the constructor starts, update feeds as often as
 * needed and hex finishes. Both free functions run that sequence once, on a fresh hasher. The file
 * one feeds it block by block, so its buffer stays at 64 KiB whatever the file's size.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace vzl::core {
Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw Error("SHA-256 is not available");
}

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw Error("SHA-256 is not available");
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1) throw Error("SHA-256 is not available");
  // len is the count OpenSSL wrote, 32 for SHA-256, so the text has 64 digits and the rest of the
  // buffer is left out.
  return to_hex({digest, len});
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 d;
  d.update(bytes.data(), bytes.size());
  return d.hex();
}

std::string sha256_file(const std::filesystem::path& path, int flags) {
  Fd file(open_regular(path, flags));
  if (!file) throw Error(os_error(errno));
  Sha256 d;
  std::vector<unsigned char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(file.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal can interrupt a read before any byte arrives; the read is then tried again.
      if (errno == EINTR) continue;
      throw Error(os_error(errno));
    }
    if (n == 0) break;
    d.update(buf.data(), static_cast<std::size_t>(n));
  }
  return d.hex();
}

}  // namespace vzl::core
