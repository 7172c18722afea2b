#include "renpy/renpy.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace vzl::renpy {
namespace {

using rpa::Bytes;

std::uint32_t u32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The first quoted run of digits and full stops that holds a full stop and
// begins and ends with a digit.
std::optional<std::string> quoted_version(const Bytes& data) {
  for (std::size_t q = 0; q + 1 < data.size(); ++q) {
    if (data[q] != '"') continue;
    std::size_t end = q + 1;
    while (end < data.size() && (is_digit(data[end]) || data[end] == '.')) ++end;
    if (end == data.size() || data[end] != '"' || end == q + 1) continue;
    const std::string run(data.begin() + static_cast<std::ptrdiff_t>(q + 1),
                          data.begin() + static_cast<std::ptrdiff_t>(end));
    if (run.find('.') != std::string::npos && is_digit(static_cast<std::uint8_t>(run.front())) &&
        is_digit(static_cast<std::uint8_t>(run.back())))
      return run;
  }
  return std::nullopt;
}

// Only the header line, the index and the one member are read, never the whole
// archive: the header line must end within this many bytes (real ones are
// under 50), and the member may be at most this large (real ones are a few
// kilobytes).
constexpr std::uint64_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kMemberLimit = rpa::max_inflated;

std::optional<std::string> find_version(const std::filesystem::path& install_folder) {
  const rpa::Archive archive(install_folder / "game" / "scripts.rpa", kHeaderLimit);
  const std::optional<rpa::Entry>* chosen = nullptr;
  for (const auto& [name, record] : archive.records()) {
    const std::string lowered = rpa::lower(name);
    if (!lowered.ends_with("options.rpyc") || lowered.find("/tl/") != std::string::npos ||
        lowered.find("screens") != std::string::npos)
      continue;
    chosen = &record;
    break;
  }
  if (chosen == nullptr) return std::nullopt;
  const auto& entry = *chosen;
  if (!entry || entry->length > kMemberLimit) return std::nullopt;
  const Bytes member = archive.read(*entry);

  static constexpr std::string_view magic = "RENPY RPC2";
  if (member.size() < 22 || !std::equal(magic.begin(), magic.end(), member.begin())) return std::nullopt;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> slot1;
  for (std::size_t at = 10; at + 12 <= member.size(); at += 12) {
    const std::uint32_t slot = u32(member, at);
    if (slot == 0) break;
    if (slot == 1) slot1.emplace(u32(member, at + 4), u32(member, at + 8));
  }
  if (!slot1) return std::nullopt;
  const std::uint64_t start = slot1->first;
  const std::uint64_t end = start + slot1->second;
  if (end > member.size()) return std::nullopt;
  const auto script = zlib_decompress(std::span(member).subspan(start, end - start));
  if (!script) return std::nullopt;
  return quoted_version(*script);
}

}  // namespace

std::optional<std::string> config_version(const std::filesystem::path& install_folder) {
  try {
    return find_version(install_folder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<rpa::Bytes> zlib_decompress(std::span<const std::uint8_t> data) {
  try {
    std::size_t at = 0;
    return rpa::inflate_zlib([&] {
      const std::size_t n = std::min<std::size_t>(32768, data.size() - at);
      const auto piece = data.subspan(at, n);
      at += n;
      return piece;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vzl::renpy
