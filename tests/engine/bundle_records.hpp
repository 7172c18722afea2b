#pragma once
// Bundle stream records for tests: path length (4 bytes), path, size (8 bytes),
// content, all big-endian; a zero path length ends the stream.
#include <cstdint>
#include <string>

namespace vzl::testing {

inline std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  return s;
}
inline std::string record(const std::string& path, const std::string& content) {
  return be(path.size(), 4) + path + be(content.size(), 8) + content;
}
inline const std::string kEnd = be(0, 4);

}  // namespace vzl::testing
