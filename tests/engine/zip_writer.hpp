/*
 * Builds a complete ZIP archive in memory from a list of ZipItem values. For each item,
 * ZipWriter::write appends a local header and data to the output and a matching record to a
 * separate central directory, which follows once its offset is known. False sizes and checksums
 * set on an item go into both headers as given, while the data stays intact.
 */
#pragma once
// A small ZIP writer for what no tool writes: zstd entries (method 93), and
// deliberately broken archives (lying sizes or checksums, overlapping entries).
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vzl::testing {

struct ZipItem {
  ZipItem(std::string n, std::string d, std::uint16_t m = 0) : name(std::move(n)), data(std::move(d)), method(m) {}
  // The setters return the item itself, so a lie can be chained onto a temporary inside an
  // initializer list.
  ZipItem& lie_crc(std::uint32_t v) { return crc = v, *this; }
  ZipItem& lie_size(std::uint64_t v) { return size = v, *this; }
  // The index must be lower than this item's own position, because write looks it up among the
  // offsets recorded so far.
  ZipItem& share_data_of(int i) { return same_data_as = i, *this; }

  std::string name;
  std::string data;
  std::uint16_t method = 0;  // 0 stored, 93 zstd
  std::uint32_t unix_mode = 0100644;
  std::optional<std::uint32_t> crc;   // a lie about the CRC-32
  std::optional<std::uint64_t> size;  // a lie about the uncompressed size
  int same_data_as = -1;              // points its record at an earlier item's local header
};

class ZipWriter {
 public:
  // zip64: every size and offset goes through ZIP64 fields and end records.
  static std::string write(const std::vector<ZipItem>& items, bool zip64 = false) {
    std::string out, cd;
    // One offset per item, including items that share data, so indexes into the item list and into
    // this one agree.
    std::vector<std::uint64_t> offsets;
    for (const ZipItem& it : items) {
      std::string packed = it.data;
      // Only method 93 is compressed; with another number the data is written raw under that
      // number.
      if (it.method == 93) {
        // Room for the worst case first, then a cut to the size ZSTD_compress reports.
        packed.resize(ZSTD_compressBound(it.data.size()));
        std::size_t n = ZSTD_compress(packed.data(), packed.size(), it.data.data(), it.data.size(), 3);
        if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
        packed.resize(n);
      }
      // The checksum covers the uncompressed data, as ZIP requires, unless the item supplies a
      // false one.
      std::uint32_t crc = it.crc.value_or(
          static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(it.data.data()), it.data.size())));
      std::uint64_t size = it.size.value_or(it.data.size());
      std::uint64_t offset = it.same_data_as >= 0 ? offsets[static_cast<std::size_t>(it.same_data_as)] : out.size();
      offsets.push_back(offset);
      // A sharing item adds no local header and no data; only its central record is written, with
      // the earlier item's offset.
      if (it.same_data_as < 0) {
        std::string extra;
        if (zip64) {
          // ZIP64 extra field: id 1, then a length of 16 for two 8-byte values, the uncompressed
          // size before the packed one.
          le(extra, 1, 2), le(extra, 16, 2), le(extra, size, 8), le(extra, packed.size(), 8);
        }
        le(out, 0x04034b50, 4), le(out, zip64 ? 45 : 20, 2), le(out, 0x800, 2), le(out, it.method, 2);
        // Time 0 and date 0x21 mean midnight on 1 January 1980, so the output does not depend on
        // the clock.
        le(out, 0, 2), le(out, 0x21, 2), le(out, crc, 4);
        // The value 0xffffffff sends a reader to the ZIP64 extra field for the real size.
        le(out, zip64 ? 0xffffffff : packed.size(), 4), le(out, zip64 ? 0xffffffff : size, 4);
        le(out, it.name.size(), 2), le(out, extra.size(), 2);
        out += it.name + extra + packed;
      }
      std::string extra;
      if (zip64) {
        // Length 24 here, since the central record also carries the 8-byte offset.
        le(extra, 1, 2), le(extra, 24, 2), le(extra, size, 8), le(extra, packed.size(), 8), le(extra, offset, 8);
      }
      // The 3 in the high byte names Unix as the creating system, which gives the mode in the
      // upper half of the external attributes its meaning.
      le(cd, 0x02014b50, 4), le(cd, 3 << 8 | 63, 2), le(cd, zip64 ? 45 : 20, 2), le(cd, 0x800, 2);
      le(cd, it.method, 2), le(cd, 0, 2), le(cd, 0x21, 2), le(cd, crc, 4);
      le(cd, zip64 ? 0xffffffff : packed.size(), 4), le(cd, zip64 ? 0xffffffff : size, 4);
      le(cd, it.name.size(), 2), le(cd, extra.size(), 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 2);
      le(cd, std::uint64_t{it.unix_mode} << 16, 4), le(cd, zip64 ? 0xffffffff : offset, 4);
      cd += it.name + extra;
    }
    std::uint64_t cd_at = out.size();
    out += cd;
    if (zip64) {
      std::uint64_t end64_at = out.size();
      // 44 counts the bytes after this length field: 2 + 2 + 4 + 4 + 4 * 8.
      le(out, 0x06064b50, 4), le(out, 44, 8), le(out, 45, 2), le(out, 45, 2), le(out, 0, 4), le(out, 0, 4);
      le(out, items.size(), 8), le(out, items.size(), 8), le(out, cd.size(), 8), le(out, cd_at, 8);
      le(out, 0x07064b50, 4), le(out, 0, 4), le(out, end64_at, 8), le(out, 1, 4);
    }
    le(out, 0x06054b50, 4), le(out, 0, 2), le(out, 0, 2);
    le(out, zip64 ? 0xffff : items.size(), 2), le(out, zip64 ? 0xffff : items.size(), 2);
    le(out, zip64 ? 0xffffffff : cd.size(), 4), le(out, zip64 ? 0xffffffff : cd_at, 4), le(out, 0, 2);
    return out;
  }

 private:
  // Appends the low n bytes of v, lowest first: 0x800 with n = 2 gives 00 08. Higher bytes are
  // dropped, and n may be at most 8.
  static void le(std::string& s, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  }
};

}  // namespace vzl::testing
