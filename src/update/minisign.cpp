/*
 * Decodes minisign keys and signatures and checks a package against them. Both readers undo two
 * layers of Base64, the outer one around the whole text file and the inner one around its binary
 * lines, and check the sizes before copying fields out. verify_file then compares key ids, builds
 * the signed message from the package and makes two Ed25519 checks: one over the package, one over
 * the signature together with its trusted comment. The comment is returned only after both have
 * passed.
 */
#include "update/minisign.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"

namespace vzl::update::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr const char* kLegacyTooLarge = "The update package is too large for its legacy signature.";

// The lines of a text file; a final line break ends the last line, "\r\n" counts as one.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    // Without a line break `end` is npos and substr takes the rest. "a\n" gives one line and
    // "a\n\n" two, so a surplus empty line changes the count the readers compare. The views point
    // into `text`, which must outlive them.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Copies N bytes from `offset` without a bounds check; callers must have checked the size of
// `bytes` first.
template <std::size_t N>
void take(std::array<std::uint8_t, N>& out, std::string_view bytes, std::size_t offset) {
  std::memcpy(out.data(), bytes.data() + offset, N);
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Returns false when the signature does not match and throws only when OpenSSL cannot be set up.
// `sig` must point to 64 bytes. No digest is named because Ed25519 does its own hashing and takes
// the message in one call, which is why the message must be in memory as a whole.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const void* message, std::size_t size) {
  Key pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw Error("Could not check the update signature.");
  return EVP_DigestVerify(ctx.get(), sig, 64, static_cast<const unsigned char*>(message), size) == 1;
}

// What the file signature covers: the BLAKE2b-512 digest of the file for the
// prehashed form, the whole file for the legacy one.
std::string signed_message(const std::filesystem::path& file, bool prehashed) {
  core::Fd fd(core::open_regular(file));
  if (!fd) throw Error("Could not read the update package: " + core::os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error("Could not read the update package: " + core::os_error(errno));
  // Refuses a large file before reading it, since the legacy form collects the whole content in
  // `whole`.
  if (!prehashed && static_cast<std::uint64_t>(st.st_size) > kMaxLegacySigned) throw Error(kLegacyTooLarge);
  Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (prehashed && (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1))
    throw Error("Could not check the update signature.");
  std::string whole;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("Could not read the update package: " + core::os_error(errno));
    if (n == 0) break;
    // The prehashed form feeds each piece to the digest and keeps none of it. For the legacy form
    // the room left is found by subtraction, which cannot wrap because `whole` never grows past
    // the limit.
    if (prehashed)
      EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    else if (static_cast<std::size_t>(n) > kMaxLegacySigned - whole.size())
      throw Error(kLegacyTooLarge);  // grew since it was measured
    else
      whole.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (!prehashed) return whole;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) throw Error("Could not check the update signature.");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::string base64_decode(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Counts at most two closing "=" signs; a further one fails the alphabet check below.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (text.size() % 4 != 0 || !std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(pad),
                                           [](char c) { return alphabet.find(c) != std::string_view::npos; }))
    throw Error("not Base64");
  // Four characters give three bytes, padding included. For "TWE=" that is 3 bytes with a pad of
  // 1, cut to the 2 bytes "Ma" at the end.
  std::string out(text.size() / 4 * 3, '\0');
  // EVP_DecodeBlock tolerates white space around the text and counts padding as zero bytes, hence
  // the strict check before it and the subtraction of `pad` after it.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw Error("not Base64");
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

PublicKey read_public_key(std::string_view base64_file) {
  try {
    std::string file = base64_decode(base64_file);
    auto l = lines(file);
    // The empty text is never seen: the catch below replaces every Error of this block with one
    // message.
    if (l.size() != 2 || !l[0].starts_with(kUntrusted)) throw Error("");
    std::string raw = base64_decode(l[1]);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, so the id starts at offset 2 and the
    // key at 10.
    if (raw.size() != 42 || raw.substr(0, 2) != "Ed") throw Error("");
    PublicKey key;
    take(key.key_id, raw, 2);
    take(key.key, raw, 10);
    return key;
  } catch (const Error&) {
    throw Error("The update key is not a minisign public key.");
  }
}

Signature read_signature(std::string_view base64_file) {
  std::string raw;
  Signature sig;
  try {
    std::string file = base64_decode(base64_file);
    auto l = lines(file);
    // The four lines are a comment, the signature, the trusted comment and the global signature.
    if (l.size() != 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted)) throw Error("");
    raw = base64_decode(l[1]);
    std::string global = base64_decode(l[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is the
    // bare 64 bytes.
    if (raw.size() != 74 || global.size() != 64) throw Error("");
    sig.trusted_comment = std::string(l[2].substr(kTrusted.size()));
    take(sig.global_signature, global, 0);
  } catch (const Error&) {
    throw Error("The update signature is not readable.");
  }
  // Outside the try block, so that an unknown algorithm keeps its own message instead of "not
  // readable".
  if (raw.substr(0, 2) == "ED")
    sig.prehashed = true;
  else if (raw.substr(0, 2) == "Ed")
    sig.prehashed = false;
  else
    throw Error("The update signature uses an unknown algorithm.");
  take(sig.key_id, raw, 2);
  take(sig.signature, raw, 10);
  return sig;
}

std::string verify_file(const std::filesystem::path& file, const Signature& signature, const PublicKey& key) {
  // Compared first, so a signature by another key is reported as such before the package is read.
  if (signature.key_id != key.key_id) throw Error("The update is signed with another key.");
  std::string message = signed_message(file, signature.prehashed);
  if (!ed25519_verify(key, signature.signature.data(), message.data(), message.size()))
    throw Error("The update signature does not match the package.");
  // The second signature covers the 64 signature bytes followed directly by the comment text. This
  // binds the comment to this package's signature: a comment taken from another signature file
  // fails here.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key, signature.global_signature.data(), global.data(), global.size()))
    throw Error("The trusted comment of the update signature does not match.");
  return signature.trusted_comment;
}

}  // namespace vzl::update::minisign
