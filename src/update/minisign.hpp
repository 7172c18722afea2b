#pragma once
// Signatures in the minisign format, checked with OpenSSL's Ed25519: the
// prehashed form ("ED", BLAKE2b-512 of the file) and the legacy form ("Ed",
// the file itself), each with its signed trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vzl::update::minisign {

// The largest package a legacy signature is checked for: that form signs the
// whole file, which its check holds in memory. The prehashed form has no limit.
inline constexpr std::uint64_t kMaxLegacySigned = std::uint64_t{16} << 20;

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public-key file given as the Base64 of the whole file (a comment
// line, then the key line).
PublicKey read_public_key(std::string_view base64_file);

// Reads a ".minisig" file given as the Base64 of the whole file.
Signature read_signature(std::string_view base64_file);

// Checks the file's signature and the trusted comment's signature against the
// key, the key ids included; returns the trusted comment. Fails with a text
// naming what does not match; a legacy signature of a file larger than
// kMaxLegacySigned is refused before the file is read.
std::string verify_file(const std::filesystem::path& file, const Signature& signature, const PublicKey& key);

// Strict Base64 (standard alphabet, padded, no white space).
std::string base64_decode(std::string_view text);

}  // namespace vzl::update::minisign
