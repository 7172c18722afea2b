#pragma once
// Ren'Py archives (RPA): a one-line text header, the members' bytes and a
// zlib-compressed pickled index. Members are read by name, nothing is unpacked.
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

#include "rpa/pickle.hpp"

namespace vzl::rpa {

using Bytes = std::vector<std::uint8_t>;

// One usable index record.
struct Entry {
  Bytes prefix;
  std::uint64_t offset = 0;  // stored offset XOR key
  std::uint64_t length = 0;  // stored length XOR key
};

// The content of `member` (prefix, then the member's bytes from the file), or
// nothing on any failure. The index is read afresh on every call.
std::optional<Bytes> read_entry(const std::filesystem::path& archive, std::string_view member);

// Normal form of a member name: every '\' becomes '/', then the full Unicode
// lower-case mapping. Throws vzl::Error when `name` is not valid UTF-8.
std::string norm(std::string_view name);

// Pieces shared with the installed-version reader. All throw vzl::Error.

// Largest inflated stream accepted (a guard against compression bombs).
inline constexpr std::size_t max_inflated = std::size_t{64} << 20;

struct Header {
  std::uint64_t index_offset = 0;
  std::uint64_t key = 0;  // 0 when the header has only two tokens
};

// `line`: the header bytes before the first line feed.
Header parse_header(std::span<const std::uint8_t> line);

// Inflates one zlib stream of at most max_inflated bytes. `next` hands out the
// input piece by piece (empty at the end of the input); bytes after the stream
// are ignored.
Bytes inflate_zlib(const std::function<std::span<const std::uint8_t>()>& next);

struct Index {
  pickle::Tree tree;
  // Entries whose key is a text string, in byte order of the keys: key -> id
  // of its value. A key set twice keeps its later value.
  std::map<std::string, std::uint32_t> entries;
};

// Unpickles an inflated index; its top value must be a dict.
Index load_index(std::span<const std::uint8_t> inflated);

// The record tuple of an index value: the value must be a list with at least
// one element whose first element is a tuple of at least three items;
// otherwise null.
const pickle::Value* record_tuple(const pickle::Tree& tree, std::uint32_t value);

// A byte string's bytes, a text string's UTF-8 bytes, else nothing.
Bytes as_bytes(const pickle::Value& value);

// Full Unicode lower-case mapping of UTF-8 text.
std::string lower(std::string_view text);

}  // namespace vzl::rpa
