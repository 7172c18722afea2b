/*
 * Turns an archive into a map of names to decoded entries, then serves members from it.
 * Constructing an Archive does all the index work in read_index: header line, index offset,
 * inflated pickle, records. The value graph is dropped afterwards, so names are copied into the
 * map and prefixes into one string that the entries view. Later calls look up the map and read at
 * explicit offsets, which leaves no file position to share. read_entry runs the whole path for a
 * single member and gives nothing where the class would throw.
 */
#include "rpa/rpa.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <new>
#include <unordered_map>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "rpa/pickle.hpp"

namespace vzl::rpa {
namespace {

[[noreturn]] void fail(std::string_view what) { throw Error(std::string(what)); }

#ifdef VZL_TEST_BUILD
// The fault the next read meets: 0 none, else 1 + the Fault.
std::atomic<int> g_next_fault{0};
#endif

// Takes hex digits of either case after at most one '+'; an empty token or a lone '+' fails. "1f"
// goes 1, then 1 * 16 + 15 = 31.
std::uint64_t parse_hex(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) fail("Bad archive header.");
  std::uint64_t v = 0;
  for (char c : token) {
    unsigned d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      fail("Bad archive header.");
    // A bit set in the top four would be lost by the shift, so a 17th significant digit fails.
    // Leading zeros keep v at 0 and may be of any number.
    if (v >> 60) fail("Bad archive header.");
    v = (v << 4) | d;
  }
  return v;
}

struct Header {
  std::uint64_t index_offset = 0;
  std::uint64_t key = 0;  // 0 when the header has only two tokens
};

// `line`: the header bytes before the first line feed.
Header parse_header(std::span<const std::uint8_t> line) {
  // The tokens are views into `line`, split at Unicode white space, so a carriage return before
  // the line feed is dropped too. The first token is not interpreted here and those after the
  // third are ignored: "X 1f 42" gives offset 31 and key 66.
  std::vector<std::string_view> tokens;
  const std::int64_t n = static_cast<std::int64_t>(line.size());
  std::int64_t i = 0;
  // Where the open token begins; -1 between tokens.
  std::int64_t start = -1;
  const auto* bytes = line.data();
  while (i < n) {
    const std::int64_t at = i;
    UChar32 c = 0;
    // Moves `i` past the whole code point, which is why `at` was saved first: a token ends where
    // the white space begins. Ill-formed UTF-8 gives a negative `c`.
    U8_NEXT(bytes, i, n, c);
    if (c < 0) fail("Bad archive header.");
    const bool space = u_isUWhiteSpace(c) != 0;
    if (!space && start < 0) start = at;
    if (space && start >= 0) {
      tokens.emplace_back(reinterpret_cast<const char*>(bytes) + start, static_cast<std::size_t>(at - start));
      start = -1;
    }
  }
  // A token that runs to the end of the line has no white space to close it.
  if (start >= 0)
    tokens.emplace_back(reinterpret_cast<const char*>(bytes) + start, static_cast<std::size_t>(n - start));
  if (tokens.size() < 2) fail("Bad archive header.");
  Header h;
  h.index_offset = parse_hex(tokens[1]);
  if (tokens.size() >= 3) h.key = parse_hex(tokens[2]);
  return h;
}

// Opens `path` for reading when it is a regular file (links followed); never
// waits on a pipe.
int open_archive(const std::filesystem::path& path) {
  const int fd = core::open_regular(path);
  if (fd < 0) fail(errno == ENOENT ? "Cannot open archive." : "Not an archive file.");
  return fd;
}

std::uint64_t file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) fail(kReadFailed);
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads up to `n` bytes at `offset`; fewer only at the end of the file.
std::size_t read_at(int fd, std::uint8_t* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (offset + got > static_cast<std::uint64_t>(INT64_MAX)) fail(kReadFailed);
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
#ifdef VZL_TEST_BUILD
    // The exchange clears the fault as it is taken, so it hits one read only.
    if (const int fault = g_next_fault.exchange(0)) {
      if (fault - 1 == static_cast<int>(Fault::no_memory)) throw std::bad_alloc();
      r = -1;
      errno = EIO;
    }
#endif
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail(kReadFailed);
    // The end of the file is no error here; callers compare the returned count with what they
    // asked for.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// The header line: the bytes before the first line feed, which must lie within
// the first `limit` bytes.
Bytes header_line(int fd, std::uint64_t limit) {
  Bytes line;
  std::array<std::uint8_t, 4096> buf{};
  for (std::uint64_t at = 0; at < limit;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - at));
    const std::size_t got = read_at(fd, buf.data(), want, at);
    const auto end = buf.begin() + static_cast<std::ptrdiff_t>(got);
    const auto lf = std::find(buf.begin(), end, std::uint8_t{'\n'});
    // Without a line feed in this piece `lf` equals `end`, so the whole piece is kept and the
    // search goes on.
    line.insert(line.end(), buf.begin(), lf);
    if (lf != end) return line;
    // A short read means the end of the file, which also ends a search whose limit is whole_file.
    if (got < want) break;
    at += got;
  }
  fail("Bad archive header.");
}

// Neither a boolean nor a big_integer passes, so a record with one as its offset or length is
// listed without an entry.
bool is_integer(const pickle::Value& v) { return v.kind == pickle::Kind::integer; }

// The bytes of a prefix value: a byte string's bytes, a text string's UTF-8
// bytes, else none.
std::string_view prefix_bytes(const pickle::Value& value) {
  using pickle::Kind;
  if (value.kind == Kind::bytes || value.kind == Kind::byte_array || value.kind == Kind::text) return value.data;
  return {};
}

// The record tuple of an index value: the value must be a list with at least
// one element whose first element is a tuple of at least three items;
// otherwise null.
const pickle::Value* record_tuple(const pickle::Tree& tree, std::uint32_t value) {
  const pickle::Value& list = tree.at(value);
  // Only the first element is used; further ones in the list are ignored.
  if (list.kind != pickle::Kind::list || list.items.empty()) return nullptr;
  const pickle::Value& tuple = tree.at(list.items[0]);
  if (tuple.kind != pickle::Kind::tuple || tuple.items.size() < 3) return nullptr;
  return &tuple;
}

// What one record costs besides its name: the map's node, the name's and the
// entry's own size.
constexpr std::size_t kRecordOverhead = 128;

}  // namespace

Archive::Archive(const std::filesystem::path& path, std::uint64_t header_limit)
    : Archive(core::Fd(open_archive(path)), header_limit) {}

Archive::Archive(core::Fd file, std::uint64_t header_limit) : fd_(std::move(file)) { read_index(header_limit); }

void Archive::read_index(std::uint64_t header_limit) {
  size_ = file_size(fd_.get());
  const Bytes line = header_line(fd_.get(), header_limit);
  const Header header = parse_header(line);
  key_ = header.key;

  // An offset equal to the size passes here and fails in inflate_zlib, which then gets no input.
  if (header.index_offset > size_) fail("Archive index out of range.");
  // The lambda's scope frees the inflated bytes before the records are built; only the value graph
  // stays.
  const pickle::Tree tree = [&] {
    std::array<std::uint8_t, 8192> buf{};
    std::uint64_t at = header.index_offset;
    // Each piece is a view of `buf` that the next call overwrites. That works because inflate_zlib
    // asks for more only when the last piece is used up.
    const Bytes inflated = inflate_zlib([&] {
      const std::size_t got = read_at(fd_.get(), buf.data(), buf.size(), at);
      at += got;
      return std::span<const std::uint8_t>(buf.data(), got);
    });
    return pickle::load(inflated);
  }();
  const pickle::Value& top = tree.top();
  if (top.kind != pickle::Kind::dict) fail("Archive index is not a dictionary.");
  // Of a key set twice the later value counts.
  std::map<std::string_view, std::uint32_t> values;
  for (std::size_t i = 0; i + 1 < top.items.size(); i += 2) {
    const pickle::Value& key = tree.at(top.items[i]);
    // Keys that are not text are passed over. The map's views point into `tree`, which must
    // outlive them.
    if (key.kind == pickle::Kind::text) values[key.data] = top.items[i + 1];
  }

  // A prefix value shared through the pickle's memo is kept once, however
  // many records name it.
  struct Record {
    std::string_view name;
    bool usable = false;
    std::uint64_t offset = 0, length = 0;
    std::size_t prefix_at = 0, prefix_size = 0;
  };
  // Prefixes are noted as positions, not views, because appending to prefixes_ can move its
  // storage.
  std::vector<Record> kept;
  std::unordered_map<std::uint32_t, std::size_t> prefix_at;  // prefix value -> where in prefixes_
  std::size_t held = 0;
  for (const auto& [name, value] : values) {
    const pickle::Value* tuple = record_tuple(tree, value);
    if (tuple == nullptr) continue;
    held += name.size() + kRecordOverhead;
    Record r{name};
    const pickle::Value& offset = tree.at(tuple->items[0]);
    const pickle::Value& length = tree.at(tuple->items[1]);
    if (is_integer(offset) && is_integer(length)) {
      r.usable = true;
      // Offset and length are stored XORed with the key. A negative number keeps its bit pattern,
      // and key 0 changes nothing: 0x1234 with key 0xff gives 0x12cb.
      r.offset = std::bit_cast<std::uint64_t>(offset.integer) ^ key_;
      r.length = std::bit_cast<std::uint64_t>(length.integer) ^ key_;
      const std::string_view prefix = prefix_bytes(tree.at(tuple->items[2]));
      r.prefix_size = prefix.size();
      if (!prefix.empty()) {
        // Keyed by the value's id, so records sharing one pickled value get the same position and
        // the bytes are appended once.
        auto [at, added] = prefix_at.try_emplace(tuple->items[2], prefixes_.size());
        if (added) {
          // prefixes_ never grows past max_prefixes, so the subtraction cannot wrap.
          if (prefix.size() > max_prefixes - prefixes_.size()) fail("Archive prefixes too large.");
          prefixes_.append(prefix);
        }
        r.prefix_at = at->second;
      }
    }
    // Tested for each record, so an oversized index stops before the rest is collected. A
    // five-byte name counts 5 + 128 = 133.
    if (held + prefixes_.size() > max_held) fail("Archive index too large.");
    kept.push_back(r);
  }
  // Must come before any entry is made: shrinking may move the storage that the entries' views
  // point into.
  prefixes_.shrink_to_fit();
  held_ = held + prefixes_.size();
  for (const Record& r : kept) {
    std::optional<Entry> e;
    if (r.usable) e = Entry{std::string_view(prefixes_).substr(r.prefix_at, r.prefix_size), r.offset, r.length};
    // `kept` follows the byte order of `values`, so the end is the right hint for each insertion.
    records_.emplace_hint(records_.end(), std::string(r.name), e);
  }
}

// Matches the exact bytes of the name; unlike read_entry it does not normalize.
std::optional<Entry> Archive::entry(std::string_view name) const {
  auto it = records_.find(name);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

// The order of the tests keeps both subtractions from wrapping. With prefix 4, length 10 and
// offset 90, six bytes come from the file: a size of 96 is enough, 95 throws.
std::uint64_t Archive::stored_length(const Entry& e) const {
  if (e.length < e.prefix.size() || size_ < e.offset || e.length - e.prefix.size() > size_ - e.offset)
    fail("Archive member out of range.");
  return e.length - e.prefix.size();
}

Bytes Archive::read(const Entry& e) const {
  // Comes before the allocation, so a length the file cannot back never sizes the buffer.
  const std::uint64_t count = stored_length(e);
  Bytes out(static_cast<std::size_t>(e.length));
  std::copy(e.prefix.begin(), e.prefix.end(), out.begin());
  // The range was checked against the size noted at opening; a file cut shorter since then shows
  // up here.
  if (read_at(fd_.get(), out.data() + e.prefix.size(), static_cast<std::size_t>(count), e.offset) != count)
    fail("Archive member truncated.");
  return out;
}

std::optional<Bytes> read_entry(const std::filesystem::path& archive, std::string_view member) {
  try {
    const std::string wanted = norm(member);
    const Archive file(archive);
    std::optional<Entry> found;
    // No early exit: a later name with the same normal form replaces the earlier find. Names
    // without an entry do not count.
    for (const auto& [name, e] : file.records())
      if (e && norm(name) == wanted) found = e;
    if (!found) return std::nullopt;
    return file.read(*found);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

#ifdef VZL_TEST_BUILD
void fail_next_read(Fault fault) { g_next_fault = 1 + static_cast<int>(fault); }
#endif

// Replacing single bytes is sound in UTF-8, where '\' never occurs inside a longer sequence.
// "IMG\A.png" becomes "img/a.png".
std::string norm(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return lower(s);
}

std::string lower(std::string_view text) {
  if (!core::is_utf8(text)) fail("Invalid UTF-8 text.");
  return core::to_lower(text);
}

Bytes inflate_zlib(const std::function<std::span<const std::uint8_t>()>& next) {
  z_stream z{};
  if (const int rc = inflateInit(&z); rc != Z_OK) {
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    fail("Cannot inflate.");
  }
  // Declared only after inflateInit succeeded, so inflateEnd runs on every way out, including a
  // throw from `next`.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  Bytes out;
  std::array<std::uint8_t, 32768> chunk{};
  for (;;) {
    if (z.avail_in == 0) {
      const std::span<const std::uint8_t> input = next();
      if (input.empty()) fail("Truncated zlib stream.");
      if (input.size() > UINT_MAX) fail("Input piece too large.");
      z.next_in = const_cast<Bytef*>(input.data());
      z.avail_in = static_cast<uInt>(input.size());
    }
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = ::inflate(&z, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    // Z_BUF_ERROR only says that no progress was possible; with the input used up, the next piece
    // can cure it.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.avail_in == 0)) fail("Corrupt zlib stream.");
    const std::size_t produced = chunk.size() - z.avail_out;
    // Tested before the bytes are added, so `out` never exceeds the limit and the subtraction
    // cannot wrap.
    if (produced > max_inflated - out.size()) fail("Inflated data too large.");
    out.insert(out.end(), chunk.data(), chunk.data() + produced);
    if (rc == Z_STREAM_END) return out;
  }
}

}  // namespace vzl::rpa
