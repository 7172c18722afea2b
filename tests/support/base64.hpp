#pragma once
// Base64 of bytes, for what tests hand over as text (signatures, keys, raw streams).
#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace vzl::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace vzl::testing
