/*
 * Keeps one OpenSSL SHA-256 context open so that data can be hashed in pieces; a failing OpenSSL
 * call becomes an Error. Call update in byte order, then hex once.
 */
#pragma once
// A running SHA-256 (OpenSSL EVP), for hashing bytes as they are written.
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"

namespace vzl::engine {

class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw Error("SHA-256 is not available");
  }
  void update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw Error("SHA-256 is not available");
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalizing ends the context, so no update or second hex may follow. len holds the bytes used
    // of the larger buffer.
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1) throw Error("SHA-256 is not available");
    return core::to_hex({digest, len});
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

}  // namespace vzl::engine
