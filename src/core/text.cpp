#include "core/text.hpp"

#include <openssl/evp.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <string>

#include "core/error.hpp"

namespace vzl::core {

bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t n = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  if (text.size() > INT32_MAX / 4) throw Error("Text too long.");
  const auto size = static_cast<int32_t>(text.size());
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), size, 0xFFFD, nullptr, &err);
  std::u16string src(static_cast<std::size_t>(len16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(src.data(), len16, nullptr, text.data(), size, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) throw Error("Invalid text.");

  std::u16string low(src.size() + 16, u'\0');
  err = U_ZERO_ERROR;
  int32_t n = u_strToLower(low.data(), static_cast<int32_t>(low.size()), src.data(), len16, "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    low.assign(static_cast<std::size_t>(n), u'\0');
    err = U_ZERO_ERROR;
    n = u_strToLower(low.data(), n, src.data(), len16, "", &err);
  }
  if (U_FAILURE(err)) throw Error("Invalid text.");

  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &len8, low.data(), n, &err);
  std::string out(static_cast<std::size_t>(len8), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, nullptr, low.data(), n, &err);
  if (U_FAILURE(err)) throw Error("Invalid text.");
  return out;
}

std::string to_hex(std::span<const unsigned char> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw Error("SHA-256 is not available");
  return to_hex({digest, len});
}

}  // namespace vzl::core
