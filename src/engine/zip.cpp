/*
 * Reads ZIP archives through one file descriptor. Opening one finds the central directory from the
 * end of the file, checks its records and works out where each entry's data lies. Reading an entry
 * picks a decoder by method and passes its output through a size and CRC-32 check. Extraction
 * settles every destination first, then makes folders, writes files on several threads, creates
 * symbolic links, and sets folder modes last. Decoding depends on the data offsets filled in while
 * the directory is read.
 */
#include "engine/zip.hpp"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "engine/inflate64.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace vzl::engine::zip {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint64_t kMaxLinkTarget = 4096;

// Builds values byte by byte, low byte first as ZIP stores them, so neither alignment nor the
// host's byte order matters.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

[[noreturn]] void bad(const std::string& what) { throw Error("not a valid ZIP archive: " + what); }

// pread may return fewer bytes than asked, hence the loop. It takes an explicit offset and leaves
// the descriptor's own position alone, so the extraction workers can share one descriptor.
void pread_all(int fd, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
  while (len > 0) {
    ssize_t n = ::pread(fd, buf, len, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(core::os_error(errno));
    }
    if (n == 0) bad("unexpected end of file");
    buf += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

std::vector<std::uint8_t> pread_vec(int fd, std::size_t len, std::uint64_t offset) {
  std::vector<std::uint8_t> v(len);
  pread_all(fd, v.data(), len, offset);
  return v;
}

struct Directory {
  std::uint64_t count = 0, size = 0, offset = 0;
};

// Reads the last 65557 bytes at most: the 22-byte end record plus the longest comment its 16-bit
// length allows. The values found there are replaced by the ZIP64 ones when a ZIP64 locator
// precedes the record.
Directory find_directory(int fd, std::uint64_t file_size) {
  std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 22 + 0xffff));
  if (tail_len < 22) bad("too short");
  std::uint64_t tail_at = file_size - tail_len;
  auto tail = pread_vec(fd, tail_len, tail_at);
  std::optional<std::size_t> end;
  // Searches backwards so that the last matching record wins. The decrement sits in the condition,
  // so a tail of 100 bytes is first tested at 78. The comment must fit into the tail, but bytes
  // after it are tolerated.
  for (std::size_t i = tail_len - 22 + 1; i-- > 0;) {
    if (u32(&tail[i]) == kEndSig && i + 22 + u16(&tail[i + 20]) <= tail_len) {
      end = i;
      break;
    }
  }
  if (!end) bad("no end of central directory");
  const std::uint8_t* e = &tail[*end];
  if (u16(e + 4) != 0 || u16(e + 6) != 0 || u16(e + 8) != u16(e + 10))
    throw Error("split ZIP archives are not supported");
  Directory d{u16(e + 10), u32(e + 12), u32(e + 16)};
  std::uint64_t end_at = tail_at + *end;
  // The ZIP64 locator is 20 bytes long and stands directly before the end record; without its
  // signature there, the 16-bit and 32-bit values hold.
  if (end_at >= 20) {
    std::uint8_t loc[20];
    pread_all(fd, loc, sizeof loc, end_at - 20);
    if (u32(loc) == kLocator64Sig) {
      if (u32(loc + 4) != 0 || u32(loc + 16) > 1) throw Error("split ZIP archives are not supported");
      std::uint64_t at = u64(loc + 8);
      // The first test keeps the subtraction in the second from wrapping. With the end record at
      // 1000 the locator is at 980, so the 56-byte ZIP64 record may start at 924 at the latest.
      if (at > end_at - 20 || end_at - 20 - at < 56) bad("ZIP64 end record out of place");
      std::uint8_t e64[56];
      pread_all(fd, e64, sizeof e64, at);
      if (u32(e64) != kEnd64Sig) bad("no ZIP64 end record");
      if (u32(e64 + 16) != 0 || u32(e64 + 20) != 0 || u64(e64 + 24) != u64(e64 + 32))
        throw Error("split ZIP archives are not supported");
      d = {u64(e64 + 32), u64(e64 + 40), u64(e64 + 48)};
      // From here the directory has to end before the ZIP64 record, not merely before the classic
      // one.
      end_at = at;
    }
  }
  // Compared by subtraction, because offset + size could wrap around 64 bits.
  if (d.offset > end_at || d.size > end_at - d.offset) bad("central directory out of place");
  // A record takes at least 46 bytes, so 100 entries need 4600. This ties the count to bytes that
  // really exist before read_directory reserves memory for it.
  if (d.count > d.size / 46) bad("central directory too short for its entries");
  return d;
}

// Reads the ZIP64 extended-information field of a central record: each value
// stored as 0xffffffff is taken from it, in the order size, compressed size,
// offset.
void apply_zip64(Entry& e, const std::uint8_t* extra, std::size_t len, bool size64, bool csize64, bool off64) {
  std::size_t i = 0;
  while (i + 4 <= len) {
    std::uint16_t id = u16(extra + i), n = u16(extra + i + 2);
    if (i + 4 + n > len) break;
    if (id == 0x0001) {
      const std::uint8_t* p = extra + i + 4;
      // Only the values that were saturated are present, packed without gaps. With size and offset
      // marked, 16 bytes are needed and the offset is found at byte 8.
      std::size_t need = 8 * (size64 + csize64 + off64);
      if (n < need) bad("short ZIP64 field");
      if (size64) e.size = u64(p), p += 8;
      if (csize64) e.compressed_size = u64(p), p += 8;
      if (off64) e.header_offset = u64(p);
      return;
    }
    i += 4 + n;
  }
  if (size64 || csize64 || off64) bad("missing ZIP64 field");
}

// Works in three passes: parse the central records, locate each entry's data through its local
// header, then compare neighbours for overlap. Any failure throws, so a caller gets the complete
// list or none.
std::vector<Entry> read_directory(int fd, std::uint64_t file_size) {
  Directory d = find_directory(fd, file_size);
  auto cd = pread_vec(fd, static_cast<std::size_t>(d.size), d.offset);
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(d.count));
  std::size_t i = 0;
  for (std::uint64_t k = 0; k < d.count; ++k) {
    if (i + 46 > cd.size() || u32(&cd[i]) != kCentralSig) bad("broken central directory");
    const std::uint8_t* r = &cd[i];
    std::size_t name_len = u16(r + 28), extra_len = u16(r + 30), comment_len = u16(r + 32);
    if (i + 46 + name_len + extra_len + comment_len > cd.size()) bad("broken central directory");
    Entry e;
    e.flags = u16(r + 8);
    e.method = u16(r + 10);
    e.crc32 = u32(r + 16);
    e.compressed_size = u32(r + 20);
    e.size = u32(r + 24);
    e.header_offset = u32(r + 42);
    e.name.assign(reinterpret_cast<const char*>(r + 46), name_len);
    // The three tests are evaluated before the call starts, so they see the 32-bit values and not
    // those apply_zip64 writes into e.
    apply_zip64(e, r + 46 + name_len, extra_len, e.size == 0xffffffff, e.compressed_size == 0xffffffff,
                e.header_offset == 0xffffffff);
    if (u16(r + 34) != 0 && u16(r + 34) != 0xffff) throw Error("split ZIP archives are not supported");
    // Bit 0 marks an encrypted entry and bit 6 strong encryption.
    if (e.flags & 0x41) throw Error("encrypted ZIP entries are not supported: " + e.name);
    // The high byte names the system that made the entry, 3 for Unix and 19 for macOS. Those keep
    // the Unix mode in the upper half of the attributes: 0x81a40000 gives 0100644, a regular file
    // with mode 0644.
    unsigned host = u16(r + 4) >> 8;
    std::uint32_t attr = u32(r + 38);
    unsigned unix_mode = attr >> 16;
    bool unix_host = host == 3 || host == 19;
    // The link test comes first, so a link stays a link even if its name ends in a slash. For
    // other hosts the slash or the DOS folder attribute 0x10 decides.
    if (unix_host && S_ISLNK(unix_mode)) {
      e.kind = Kind::Symlink;
    } else if ((unix_host && S_ISDIR(unix_mode)) || (!e.name.empty() && e.name.back() == '/') || (attr & 0x10)) {
      e.kind = Kind::Folder;
    }
    // Without permission bits the mode stays unset and extraction leaves the creation mode alone.
    // The mask drops setuid, setgid and sticky bits.
    if (unix_host && (unix_mode & 0777) != 0) e.mode = unix_mode & 0777;
    entries.push_back(std::move(e));
    i += 46 + name_len + extra_len + comment_len;
  }

  // Where each entry's data lies; no two entries and no entry and the
  // directory may share a byte (overlapping entries make tiny zip bombs).
  for (Entry& e : entries) {
    if (e.header_offset > d.offset || d.offset - e.header_offset < 30) bad("entry out of place: " + e.name);
    std::uint8_t h[30];
    pread_all(fd, h, sizeof h, e.header_offset);
    if (u32(h) != kLocalSig) bad("missing local header: " + e.name);
    // The lengths come from the local header because its extra field may differ from the central
    // one. A name of 8 and an extra field of 28 bytes put the data 66 bytes after the header.
    e.data_offset = e.header_offset + 30 + u16(h + 26) + u16(h + 28);
    if (e.data_offset > d.offset || e.compressed_size > d.offset - e.data_offset)
      bad("entry data runs into the central directory: " + e.name);
  }
  std::vector<const Entry*> order;
  for (const Entry& e : entries) order.push_back(&e);
  std::sort(order.begin(), order.end(),
            [](const Entry* a, const Entry* b) { return a->header_offset < b->header_offset; });
  // Once sorted by header offset, neighbours are enough: if each entry ends at or before the next
  // one's header, no pair overlaps. Two records sharing one local header are refused here too. The
  // sum cannot wrap, as both parts were bounded by the directory's offset.
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (order[k - 1]->data_offset + order[k - 1]->compressed_size > order[k]->header_offset)
      throw Error("ZIP entries overlap: " + order[k - 1]->name + " and " + order[k]->name);
  }
  return entries;
}

// The entry's compressed bytes, read in pieces.
class RangeReader {
 public:
  RangeReader(int fd, const Entry& e) : fd_(fd), pos_(e.data_offset), end_(e.data_offset + e.compressed_size) {}
  // Returns fewer than cap bytes only at the end of the entry's range and 0 once it is used up.
  // read_lzma relies on this when it takes its header in one call.
  std::size_t read(std::uint8_t* buf, std::size_t cap) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cap, end_ - pos_));
    if (n > 0) pread_all(fd_, buf, n, pos_);
    pos_ += n;
    return n;
  }

 private:
  int fd_;
  std::uint64_t pos_, end_;
};

using Out = std::function<void(const std::uint8_t*, std::size_t)>;

[[noreturn]] void corrupt(const Entry& e, const std::string& why) {
  throw Error("ZIP entry " + e.name + " is corrupt (" + why + ")");
}

void read_stored(RangeReader& in, const Out& out) {
  std::vector<std::uint8_t> buf(kChunk);
  while (std::size_t n = in.read(buf.data(), buf.size())) out(buf.data(), n);
}

void read_deflate(RangeReader& in, const Out& out, const Entry& e) {
  z_stream zs{};
  // Negative window bits select raw deflate data, with no zlib header or checksum, and a 32 KiB
  // window.
  if (inflateInit2(&zs, -15) != Z_OK) throw Error("zlib: out of memory");
  // Created only after a successful init; it also releases the decoder when out throws, as it does
  // for an oversized entry or a stopped extraction.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  std::vector<std::uint8_t> ibuf(kChunk), obuf(kChunk);
  for (;;) {
    if (zs.avail_in == 0) {
      zs.avail_in = static_cast<uInt>(in.read(ibuf.data(), ibuf.size()));
      zs.next_in = ibuf.data();
      if (zs.avail_in == 0) corrupt(e, "deflate data ends early");
    }
    zs.next_out = obuf.data();
    zs.avail_out = static_cast<uInt>(obuf.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Z_BUF_ERROR only says that this call made no progress, so the loop goes on. Z_NEED_DICT
    // falls under the errors.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) corrupt(e, zs.msg ? zs.msg : "deflate error");
    out(obuf.data(), obuf.size() - zs.avail_out);
    if (rc == Z_STREAM_END) return;
  }
}

void read_deflate64(RangeReader& in, const Out& out) {
  inflate64::decode([&](std::uint8_t* buf, std::size_t cap) { return in.read(buf, cap); }, out);
}

void read_bzip2(RangeReader& in, const Out& out, const Entry& e) {
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) throw Error("bzip2: out of memory");
  std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&bz, BZ2_bzDecompressEnd);
  std::vector<std::uint8_t> ibuf(kChunk), obuf(kChunk);
  for (;;) {
    if (bz.avail_in == 0) {
      bz.avail_in = static_cast<unsigned>(in.read(ibuf.data(), ibuf.size()));
      bz.next_in = reinterpret_cast<char*>(ibuf.data());
      if (bz.avail_in == 0) corrupt(e, "bzip2 data ends early");
    }
    bz.next_out = reinterpret_cast<char*>(obuf.data());
    bz.avail_out = static_cast<unsigned>(obuf.size());
    int rc = BZ2_bzDecompress(&bz);
    if (rc != BZ_OK && rc != BZ_STREAM_END) corrupt(e, "bzip2 error " + std::to_string(rc));
    out(obuf.data(), obuf.size() - bz.avail_out);
    if (rc == BZ_STREAM_END) return;
  }
}

// Drives an initialised lzma_stream over the entry's data.
void run_lzma(lzma_stream& s, RangeReader& in, const Out& out, const Entry& e) {
  std::vector<std::uint8_t> ibuf(kChunk), obuf(kChunk);
  bool input_done = false;
  for (;;) {
    if (s.avail_in == 0 && !input_done) {
      s.avail_in = in.read(ibuf.data(), ibuf.size());
      s.next_in = ibuf.data();
      input_done = s.avail_in == 0;
    }
    s.next_out = obuf.data();
    s.avail_out = obuf.size();
    // LZMA_FINISH tells the decoder that no input will follow. Output still held comes out in
    // further calls, and truncated data ends in an error code instead of an endless loop.
    lzma_ret rc = lzma_code(&s, input_done ? LZMA_FINISH : LZMA_RUN);
    // Handed on before rc is judged, since the call that returns LZMA_STREAM_END may also deliver
    // the last bytes.
    out(obuf.data(), obuf.size() - s.avail_out);
    if (rc == LZMA_STREAM_END) return;
    if (rc != LZMA_OK) corrupt(e, "lzma error " + std::to_string(static_cast<int>(rc)));
  }
}

// ZIP's LZMA (method 14): a 4-byte header (version, size of the properties),
// the 5 property bytes, then raw LZMA data, with or without an end marker.
void read_lzma(RangeReader& in, const Out& out, const Entry& e) {
  std::uint8_t head[9];
  if (in.read(head, sizeof head) != sizeof head || u16(head + 2) != 5) corrupt(e, "bad LZMA header");
  // The LZMA1EXT filter can be told the uncompressed size, which is how data without an end marker
  // finds its end.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK) corrupt(e, "bad LZMA properties");
  // lzma_properties_decode allocated the options with malloc, as it was given no allocator, so
  // free releases them.
  std::unique_ptr<void, void (*)(void*)> opts_guard(filters[0].options, std::free);
  // A 1 MiB entry declaring a 64 MiB dictionary gets 1 MiB, and a 100-byte entry gets liblzma's
  // minimum of 4 KiB.
  auto* opts = static_cast<lzma_options_lzma*>(filters[0].options);
  // No distance reaches further back than the output is long.
  opts->dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      e.size, LZMA_DICT_SIZE_MIN, std::max<std::uint32_t>(opts->dict_size, LZMA_DICT_SIZE_MIN)));
  // An end marker is accepted but not required. The size is passed in two halves: 5 GiB becomes
  // low 0x40000000 and high 1.
  opts->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  opts->ext_size_low = static_cast<std::uint32_t>(e.size);
  opts->ext_size_high = static_cast<std::uint32_t>(e.size >> 32);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) corrupt(e, "unsupported LZMA properties");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lzma_end);
  run_lzma(s, in, out, e);
}

void read_xz(RangeReader& in, const Out& out, const Entry& e) {
  lzma_stream s = LZMA_STREAM_INIT;
  // Limits the decoder to 1 GiB of memory; a stream needing more fails in run_lzma as a corrupt
  // entry. With no flags set, decoding ends after the first xz stream.
  if (lzma_stream_decoder(&s, std::uint64_t{1} << 30, 0) != LZMA_OK) throw Error("xz: out of memory");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lzma_end);
  run_lzma(s, in, out, e);
}

void read_zstd(RangeReader& in, const Out& out, const Entry& e) {
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) throw Error("zstd: out of memory");
  std::vector<std::uint8_t> ibuf(kChunk), obuf(ZSTD_DStreamOutSize());
  // Zero means that a frame is complete. Starting at 1 makes an entry without any data fail at the
  // end instead of passing as finished.
  std::size_t hint = 1;
  // Reads up to the end of the entry's range, so frames that follow one another are decoded as one
  // output.
  while (std::size_t n = in.read(ibuf.data(), ibuf.size())) {
    ZSTD_inBuffer ib{ibuf.data(), n, 0};
    while (ib.pos < ib.size) {
      ZSTD_outBuffer ob{obuf.data(), obuf.size(), 0};
      hint = ZSTD_decompressStream(ctx.get(), &ob, &ib);
      if (ZSTD_isError(hint)) corrupt(e, ZSTD_getErrorName(hint));
      out(obuf.data(), ob.pos);
    }
  }
  // Drain what the decoder still holds of the last frame.
  while (hint != 0) {
    ZSTD_inBuffer ib{nullptr, 0, 0};
    ZSTD_outBuffer ob{obuf.data(), obuf.size(), 0};
    hint = ZSTD_decompressStream(ctx.get(), &ob, &ib);
    if (ZSTD_isError(hint)) corrupt(e, ZSTD_getErrorName(hint));
    // No output without new input means the decoder waits for bytes that do not exist; hint is
    // still non-zero and the check below reports it.
    if (ob.pos == 0) break;
    out(obuf.data(), ob.pos);
  }
  if (hint != 0) corrupt(e, "zstd data ends early");
}

std::string rel_error(const Entry& e, int err) { return e.name + ": " + core::os_error(err); }

// Creates the file of an entry, replacing what is there by a new file: a
// symbolic link in its place is never followed, and a file still open (the
// archive itself, a running program) keeps its content.
int open_output(const fs::path& path, const Entry& e, unsigned max_mode) {
  // A folder in the way is let through here with EISDIR, and the open below then fails because of
  // O_EXCL.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR) throw Error(rel_error(e, errno));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666 & max_mode);
  if (fd < 0) throw Error(rel_error(e, errno));
  return fd;
}

void write_all(int fd, const std::uint8_t* data, std::size_t len, const Entry& e) {
  if (int err = core::write_all(fd, data, len)) throw Error(rel_error(e, err));
}

void extract_file(const Archive& a, const Entry& e, const fs::path& dest, const std::atomic<bool>& stop,
                  unsigned max_mode) {
  core::Fd out(open_output(dest, e, max_mode));
  try {
    read_entry(a, e, [&](const std::uint8_t* data, std::size_t len) {
      // Throwing from the output callback is how a running decoder is stopped after another worker
      // failed. Relaxed order is enough, as the flag guards no other data.
      if (stop.load(std::memory_order_relaxed)) throw Error("stopped");
      write_all(out.get(), data, len, e);
    });
  } catch (...) {
    ::unlink(dest.c_str());  // no half-decoded or unverified content stays
    throw;
  }
  // fchmod ignores the umask, so the entry's own mode applies, limited by max_mode alone.
  if (e.mode && ::fchmod(out.get(), *e.mode & max_mode) != 0) throw Error(rel_error(e, errno));
  // Some file systems report a failed write only when the file is closed.
  if (out.close() != 0) throw Error(rel_error(e, errno));
}

void make_folders(const fs::path& path, const Entry& e) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw Error(e.name + ": " + ec.message());
}

std::string read_link_target(const Archive& a, const Entry& e) {
  // The declared size is checked first and read_entry refuses output beyond it, so the string
  // never grows past 4096 bytes.
  if (e.size > kMaxLinkTarget) throw Error("symbolic link target too long: " + e.name);
  std::string target;
  read_entry(a, e, [&](const std::uint8_t* d, std::size_t n) { target.append(reinterpret_cast<const char*>(d), n); });
  return target;
}

// Whether a link at `rel` (relative to the folder) with this target stays
// inside the folder when read as plain text.
bool target_stays_inside(const std::string& rel, const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos || target.front() == '/') return false;
  // For a link at a/b/l the target ../../c normalises to c and is accepted, while ../../../c
  // leaves ../c and is refused.
  fs::path joined = (fs::path(rel).parent_path() / target).lexically_normal();
  return joined.empty() || (!joined.is_absolute() && *joined.begin() != "..");
}

// The place of an entry below the folder. A file or link may replace a
// symbolic link in its own place (it is never written through), so only the
// folders above it must resolve inside the folder.
std::optional<fs::path> join_entry(const fs::path& folder, std::string rel, Kind kind) {
  if (kind == Kind::Folder) return paths::safe_join(folder, rel);
  // Names may use backslashes as separators; dir\file has to split into folder and name like
  // dir/file.
  for (char& c : rel)
    if (c == '\\') c = '/';
  std::size_t slash = rel.rfind('/');
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  // The last component is appended without passing through safe_join, so the names that could lead
  // elsewhere are refused here.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return std::nullopt;
  if (slash == std::string::npos) return folder / name;
  auto parent = paths::safe_join(folder, rel.substr(0, slash));
  if (!parent) return std::nullopt;
  return *parent / name;
}

std::string strip_slashes(std::string name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  return name;
}

}  // namespace

Archive open(const fs::path& path) {
  core::Fd fd(core::open_regular(path));
  if (!fd) throw Error(core::os_error(errno));
  // The size is taken from the open descriptor, so it belongs to the file being read even if the
  // path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(core::os_error(errno));
  auto entries = read_directory(fd.get(), static_cast<std::uint64_t>(st.st_size));
  return Archive(std::move(fd), std::move(entries));
}

// Output reaches the caller before the CRC-32 is known, so whatever was received must be dropped
// when this throws, as extract_file does by removing its file.
void read_entry(const Archive& archive, const Entry& e, const Out& out) {
  std::uint64_t total = 0;
  uLong crc = crc32_z(0, nullptr, 0);
  Out checked = [&](const std::uint8_t* data, std::size_t len) {
    if (len == 0) return;
    // total never exceeds e.size, so the subtraction cannot wrap. With 8 of 10 bytes delivered, a
    // piece of 3 is refused before it is passed on.
    if (len > e.size - total) throw Error("ZIP entry " + e.name + " is larger than its declared size");
    total += len;
    crc = crc32_z(crc, data, len);
    out(data, len);
  };
  RangeReader in(archive.fd(), e);
  switch (e.method) {
    case 0: read_stored(in, checked); break;
    case 8: read_deflate(in, checked, e); break;
    case 9: read_deflate64(in, checked); break;
    case 12: read_bzip2(in, checked, e); break;
    case 14: read_lzma(in, checked, e); break;
    case 93: read_zstd(in, checked, e); break;
    case 95: read_xz(in, checked, e); break;
    default: throw Error("unsupported ZIP method " + std::to_string(e.method) + " for " + e.name);
  }
  if (total != e.size) throw Error("ZIP entry " + e.name + " is shorter than its declared size");
  if (crc != e.crc32) throw Error("ZIP entry " + e.name + " fails its CRC-32 check");
}

void extract_all(const Archive& archive, const fs::path& folder, unsigned max_mode) {
  const auto& entries = archive.entries();
  // Where every entry goes, refused as a whole before anything is written.
  std::vector<fs::path> dest(entries.size());
  std::map<std::string, std::size_t> last_of;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::string rel = strip_slashes(e.name);
    if (rel.empty() && e.kind == Kind::Folder) continue;  // the folder itself
    auto joined = join_entry(folder, rel, e.kind);
    if (!joined) throw Error("unsafe path in archive: " + e.name);
    dest[i] = *joined;
    // A later entry with the same destination replaces the earlier one, so the last duplicate wins
    // and no two workers write to the same path.
    last_of[joined->string()] = i;
  }
  std::vector<std::size_t> folders, files, links;
  for (const auto& [path, i] : last_of) {
    (void)path;
    (entries[i].kind == Kind::Folder ? folders : entries[i].kind == Kind::Symlink ? links : files).push_back(i);
  }
  // The map yields path order; sorting the indices brings back archive order.
  std::sort(files.begin(), files.end());
  std::sort(links.begin(), links.end());

  for (std::size_t i : folders) make_folders(dest[i], entries[i]);
  // Parent folders are made before the workers start, which then only create files.
  for (std::size_t i : files) make_folders(dest[i].parent_path(), entries[i]);
  for (std::size_t i : links) make_folders(dest[i].parent_path(), entries[i]);

  // Files, several at once: each worker takes the next entry in archive order.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  auto worker = [&] {
    for (;;) {
      std::size_t k = next.fetch_add(1);
      if (k >= files.size() || stop.load()) return;
      try {
        extract_file(archive, entries[files[k]], dest[files[k]], stop, max_mode);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        // The first error is stored before stop is set, so the "stopped" errors it causes in other
        // workers cannot take its place.
        if (!error) error = std::current_exception();
        stop.store(true);
        return;
      }
    }
  };
  // hardware_concurrency may answer 0, hence the lower bound of 1. The calling thread is one of
  // the workers, so four workers start three threads.
  std::size_t n_workers =
      std::min<std::size_t>({files.size(), std::max(1u, std::thread::hardware_concurrency()), std::size_t{4}});
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < n_workers; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  // Rethrown only after every thread is joined, because the workers use this function's locals by
  // reference.
  if (error) std::rethrow_exception(error);

  // Symbolic links last, each only when it stays inside the folder, checked
  // once as text and once more against the links as they finally stand.
  std::vector<std::size_t> made;
  try {
    for (std::size_t i : links) {
      const Entry& e = entries[i];
      std::string target = read_link_target(archive, e);
      std::string rel = dest[i].lexically_relative(folder).generic_string();
      if (!target_stays_inside(rel, target)) throw Error("symbolic link points outside the folder: " + e.name);
      struct stat st {};
      // lstat looks at the name itself, so an old link is replaced rather than followed; an
      // existing folder is refused.
      if (::lstat(dest[i].c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Error(rel_error(e, EISDIR));
        if (::unlink(dest[i].c_str()) != 0) throw Error(rel_error(e, errno));
      }
      if (::symlink(target.c_str(), dest[i].c_str()) != 0) throw Error(rel_error(e, errno));
      // Recorded only once created, so the cleanup below removes no path this loop did not make.
      made.push_back(i);
    }
    // Runs after all links exist, because they can change each other's meaning: d/../x stays
    // inside as text, but leads elsewhere once d is itself a link.
    for (std::size_t i : made) {
      // Follows every link along the way, the new ones and dangling ones included.
      if (!paths::safe_join(folder, dest[i].lexically_relative(folder).generic_string()))
        throw Error("symbolic link points outside the folder: " + entries[i].name);
    }
  } catch (...) {
    for (std::size_t j : made) ::unlink(dest[j].c_str());
    throw;
  }
  for (std::size_t i : folders) {
    // Adding 0700 keeps the folder usable for its owner: 0555 becomes 0755 before max_mode is
    // applied.
    if (entries[i].mode) ::chmod(dest[i].c_str(), (*entries[i].mode | 0700) & max_mode);
  }
}

}  // namespace vzl::engine::zip
