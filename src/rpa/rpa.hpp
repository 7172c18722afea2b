#pragma once
// Ren'Py archives (RPA): a one-line text header, the members' bytes and a
// zlib-compressed pickled index. Members are listed and read by name, nothing
// is unpacked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "rpa/pickle.hpp"

namespace vzl::rpa {

using Bytes = std::vector<std::uint8_t>;

// One usable index record, decoded.
struct Entry {
  Bytes prefix;
  std::uint64_t offset = 0;  // where the member's bytes begin in the file
  std::uint64_t length = 0;  // prefix and bytes together
};

// How many leading bytes of a file are searched for the line feed that ends
// the header.
inline constexpr std::uint64_t header_search = 64;
// Searching the whole file for it.
inline constexpr std::uint64_t whole_file = UINT64_MAX;

// An archive opened and its index read, once. Only a regular file is read:
// opening never waits on a pipe, and a device is refused. Every failure
// throws vzl::Error.
class Archive {
 public:
  // Reads the header (its line feed within the first `header_limit` bytes)
  // and the index.
  explicit Archive(const std::filesystem::path& path, std::uint64_t header_limit = header_search);

  // The members' names as stored (text keys whose value holds a record
  // tuple), in byte order; a name set twice keeps its later record.
  const std::vector<std::string>& names() const { return names_; }

  // The record of `name` with its offset and length decoded; nothing when the
  // name has no record tuple or its offset or length is not an integer.
  std::optional<Entry> entry(std::string_view name) const;

  // The member's content: its prefix, then its bytes from the file. Throws
  // when the record reaches outside the file or the file ends early.
  Bytes read(const Entry& entry) const;

 private:
  core::Fd fd_;
  std::uint64_t size_ = 0;
  std::uint64_t key_ = 0;
  pickle::Tree tree_;
  std::map<std::string, std::uint32_t, std::less<>> records_;  // name -> its record tuple
  std::vector<std::string> names_;
};

// The content of `member` (looked up by its normal form; of several names with
// that form the last in byte order counts), or nothing on any failure.
std::optional<Bytes> read_entry(const std::filesystem::path& archive, std::string_view member);

// Normal form of a member name: every '\' becomes '/', then the full Unicode
// lower-case mapping. Throws vzl::Error when `name` is not valid UTF-8.
std::string norm(std::string_view name);

// Full Unicode lower-case mapping of UTF-8 text. Throws vzl::Error when it is
// not valid UTF-8.
std::string lower(std::string_view text);

// Largest inflated stream accepted (a guard against compression bombs).
inline constexpr std::size_t max_inflated = std::size_t{64} << 20;

// Inflates one zlib stream of at most max_inflated bytes. `next` hands out the
// input piece by piece (empty at the end of the input); bytes after the stream
// are ignored. Throws vzl::Error.
Bytes inflate_zlib(const std::function<std::span<const std::uint8_t>()>& next);

}  // namespace vzl::rpa
