#pragma once
// ZIP archives: a reader of the central directory (ZIP64 included) and the
// extraction of all entries into a folder. Entries may be stored or use
// deflate, Deflate64, bzip2, LZMA, xz or zstd.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fd.hpp"

namespace vzl::engine::zip {

enum class Kind { File, Folder, Symlink };

struct Entry {
  std::string name;  // as stored: bytes, "/" between components
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;           // declared uncompressed size
  std::uint64_t header_offset = 0;  // local header
  std::uint64_t data_offset = 0;    // compressed data, after the local header
  Kind kind = Kind::File;
  std::optional<unsigned> mode;  // permission bits a Unix tool recorded, masked to 0777
};

// An open archive file and its entries in central-directory order.
class Archive {
 public:
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  Archive(Archive&& other) noexcept = default;
  Archive& operator=(Archive&&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }
  int fd() const { return fd_.get(); }

 private:
  friend Archive open(const std::filesystem::path& path);
  Archive(core::Fd fd, std::vector<Entry> entries) : fd_(std::move(fd)), entries_(std::move(entries)) {}
  core::Fd fd_;
  std::vector<Entry> entries_;
};

// Opens a ZIP file and reads its central directory. Fails with the operating
// system's error, or with a text naming what is wrong: not a ZIP archive, a
// split or encrypted archive, an entry whose data overlaps another entry or the
// directory.
Archive open(const std::filesystem::path& path);

// Decodes one entry's data into `out`, piece by piece. Stops with an error as
// soon as the output passes the declared size, and fails when it ends short of
// it, when the method is not supported or the data is corrupt, or when the
// CRC-32 differs.
void read_entry(const Archive& archive, const Entry& entry,
                const std::function<void(const std::uint8_t*, std::size_t)>& out);

// Extracts every entry below `folder` (which must exist): folders first, then
// files (several at once; an existing file is replaced, a later entry of the
// same name wins), then symbolic links. Refuses, before writing anything, an
// entry whose name is absolute, holds "..", or would land outside the folder;
// refuses a symbolic link that points outside it. Permission bits the archive
// records are applied (folders keep the owner's rwx), each file and folder
// created with no permission bit outside `max_mode`. Stops at the first
// failure; what was extracted so far stays.
void extract_all(const Archive& archive, const std::filesystem::path& folder, unsigned max_mode = 0777);

}  // namespace vzl::engine::zip
