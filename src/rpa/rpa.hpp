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

namespace vzl::rpa {

using Bytes = std::vector<std::uint8_t>;

// One usable index record, decoded.
struct Entry {
  // The record's prefix bytes, held once by the archive that read the index
  // however many records share them, and valid as long as that archive.
  std::string_view prefix;
  std::uint64_t offset = 0;  // where the member's bytes begin in the file
  std::uint64_t length = 0;  // prefix and bytes together
};

// How many leading bytes of a file are searched for the line feed that ends
// the header.
inline constexpr std::uint64_t header_search = 64;
// Searching the whole file for it.
inline constexpr std::uint64_t whole_file = UINT64_MAX;

// Most bytes the distinct prefixes of one index may hold together (real
// prefixes are empty or a few bytes); a larger sum refuses the index.
inline constexpr std::size_t max_prefixes = std::size_t{1} << 20;
// Most bytes an opened archive may hold for its index (names, records and
// prefixes, as counted by held()); a larger index is refused.
inline constexpr std::size_t max_held = std::size_t{32} << 20;

// What reading an archive fails with when the file cannot be read (the
// read itself failed, not what it gave).
inline constexpr const char* kReadFailed = "Cannot read archive.";

// An archive opened and its index read, once. Only a regular file is read:
// opening never waits on a pipe, and a device is refused. Every failure
// throws vzl::Error (kReadFailed for a read that fails), but memory that
// runs out: std::bad_alloc. The pickled index is not kept, only its records.
class Archive {
 public:
  // Every name with a record tuple, in byte order (a name set twice keeps its
  // later record): its entry, or nothing when the record's offset or length
  // is not an integer.
  using Records = std::map<std::string, std::optional<Entry>, std::less<>>;

  // Reads the header (its line feed within the first `header_limit` bytes)
  // and the index.
  explicit Archive(const std::filesystem::path& path, std::uint64_t header_limit = header_search);
  // The same from a descriptor of an opened regular file, which the archive
  // then owns.
  explicit Archive(core::Fd file, std::uint64_t header_limit = header_search);
  // Entries point into the archive: it stays where it was made.
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const Records& records() const { return records_; }

  // The record of `name` with its offset and length decoded; nothing when the
  // name has no record tuple or its offset or length is not an integer.
  std::optional<Entry> entry(std::string_view name) const;

  // How many bytes of the member's content come from the file after its
  // prefix (they begin at the entry's offset). Throws when the record reaches
  // outside the file.
  std::uint64_t stored_length(const Entry& entry) const;

  // The member's content: its prefix, then its bytes from the file. Throws
  // when the record reaches outside the file or the file ends early.
  Bytes read(const Entry& entry) const;

  // The archive's open descriptor, for reading members' bytes at their
  // offsets (pread: readers share it).
  int fd() const { return fd_.get(); }

  // About how many bytes the archive holds in memory.
  std::size_t held() const { return held_; }

 private:
  void read_index(std::uint64_t header_limit);

  core::Fd fd_;
  std::uint64_t size_ = 0;
  std::uint64_t key_ = 0;
  std::string prefixes_;  // every distinct prefix, one after another
  Records records_;
  std::size_t held_ = 0;
};

// The content of `member` (looked up by its normal form; of several names with
// that form the last in byte order counts), or nothing on any failure.
std::optional<Bytes> read_entry(const std::filesystem::path& archive, std::string_view member);

#ifdef VZL_TEST_BUILD
// Test builds only: the next read of an archive's bytes (by any archive)
// fails with a read error, or as an allocation that fails (std::bad_alloc).
enum class Fault { read_error, no_memory };
void fail_next_read(Fault fault);
#endif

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
// are ignored. Throws vzl::Error, or std::bad_alloc when memory runs out.
Bytes inflate_zlib(const std::function<std::span<const std::uint8_t>()>& next);

}  // namespace vzl::rpa
