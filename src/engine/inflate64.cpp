/*
 * Decodes a deflate64 stream block by block: decode reads each block header, then either takes
 * stored bytes or picks two Huffman tables and lets read_codes turn symbols into literals and
 * back-references. Compressed bytes come in through BitReader; decoded bytes go into Window, which
 * keeps the history that matches copy from and passes runs on to the sink. Both live for the whole
 * stream, since a block may start in mid-byte and a match may reach into earlier blocks. Malformed
 * input ends in an Error, possibly after some output has already reached the sink.
 */
#include "engine/inflate64.hpp"

#include <array>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vzl::engine::inflate64 {

namespace {

[[noreturn]] void fail(const std::string& what) { throw Error("deflate64: " + what); }

// Reads the stream's bits least significant first. Past the end of the input
// it shifts in zero bytes, so a table lookup may peek beyond the last code;
// consuming any of those padding bits is a truncated stream.
class BitReader {
 public:
  explicit BitReader(const Source& src) : src_(src), buf_(64 * 1024) {}

  // Callers ask for at most 16 bits and a refill leaves at least 57, so one refill is enough.
  std::uint32_t peek(unsigned n) {
    if (count_ < n) refill();
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  // Expects the n bits to be held already, by a peek before it or, in align, by count_ itself.
  // Padding lies above the real bits, so it is touched only once count_ drops below padding_: with
  // 3 real and 56 padding bits, consuming 3 leaves 56 and passes, consuming 4 leaves 55 and fails.
  void consume(unsigned n) {
    bits_ >>= n;
    count_ -= n;
    if (count_ < padding_) fail("unexpected end of data");
  }
  std::uint32_t take(unsigned n) {
    if (n == 0) return 0;
    std::uint32_t v = peek(n);
    consume(n);
    return v;
  }
  // Drops the bits up to the next byte boundary.
  void align() { consume(count_ % 8); }

 private:
  void refill() {
    while (count_ <= 56) {
      if (pos_ == end_ && !eof_) {
        end_ = src_(buf_.data(), buf_.size());
        pos_ = 0;
        // From the first 0 on, the source is not called again.
        eof_ = end_ == 0;
      }
      if (eof_) {
        // The bits above count_ are zero already, so padding needs only to be counted.
        padding_ += 8;
      } else {
        bits_ |= std::uint64_t{buf_[pos_++]} << count_;
      }
      // Grows by whole bytes, so count_ % 8 is what remains of the current input byte; align
      // depends on this.
      count_ += 8;
    }
  }

  const Source& src_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;    // bits held in bits_
  unsigned padding_ = 0;  // of those, zero bits shifted in past the end
};

// A canonical Huffman code as one lookup table indexed by the next `bits`
// bits of input; each entry is symbol << 4 | code length (0: no such code).
struct Table {
  std::vector<std::uint16_t> entries;
  unsigned bits = 1;
};

// Lengths must be at most 15, the last slot of count and next. An incomplete code is accepted: its
// unused entries stay 0 and fail only when decode_symbol meets one.
Table build(const std::uint8_t* lengths, std::size_t n) {
  std::array<unsigned, 16> count{};
  unsigned max_len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ++count[lengths[i]];
    if (lengths[i] > max_len) max_len = lengths[i];
  }
  // Symbols of length 0 have no code and must not shift the first code of length 1.
  count[0] = 0;
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    // The codes still free at this length. Lengths 1, 2, 2 give 2 - 1 = 1, then 2 - 2 = 0, a full
    // code; a third 2 would give -1.
    left = left * 2 - static_cast<int>(count[len]);
    if (left < 0) fail("over-subscribed code");
  }
  std::array<unsigned, 16> next{};
  unsigned code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    // The first code of each length. For lengths 1, 2, 2 that is 0 for length 1 and (0 + 1) << 1 =
    // 2 for length 2, so the codes are 0, 10 and 11.
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  Table t;
  // With no codes at all a one-bit table of empty entries still allows a peek; a block without
  // matches never uses its distance table.
  t.bits = max_len == 0 ? 1 : max_len;
  t.entries.assign(std::size_t{1} << t.bits, 0);
  for (std::size_t sym = 0; sym < n; ++sym) {
    unsigned len = lengths[sym];
    if (len == 0) continue;
    unsigned c = next[len]++;
    unsigned rev = 0;
    // Codes arrive with their top bit first while the reader puts the first bit lowest, so the
    // index is the reversed code.
    for (unsigned i = 0; i < len; ++i) rev |= ((c >> i) & 1u) << (len - 1 - i);
    // The largest value is 287 << 4 | 15 = 4607, which fits 16 bits.
    auto entry = static_cast<std::uint16_t>(sym << 4 | len);
    // Fills every index whose low len bits are the code, whatever follows it. In the example
    // above, code 0 fills 0 and 2, code 10 (reversed 01) fills 1, and code 11 fills 3.
    for (std::size_t i = rev; i < t.entries.size(); i += std::size_t{1} << len) t.entries[i] = entry;
  }
  return t;
}

unsigned decode_symbol(BitReader& in, const Table& t) {
  std::uint16_t e = t.entries[in.peek(t.bits)];
  if ((e & 15) == 0) fail("invalid code");
  in.consume(e & 15);
  return e >> 4;
}

// Symbol 257 + i is a match of kLengthBase[i] plus the value of kLengthExtra[i] further bits.
// Symbol 265 has i = 8, so 11 plus one bit: 11 or 12. The last entry spans 3 to 65,538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distances work the same way; symbol 31 reaches 49,153 + 16,383 = 65,536, the whole 64 KiB
// history.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The output window: a ring holding at least the last 64 KiB plus what was
// decoded since the last hand-over to the sink.
class Window {
 public:
  explicit Window(const Sink& out) : out_(out), ring_(kSize) {}
  void put(std::uint8_t b) { ring_[pos_++ & kMask] = b; }
  void copy(std::uint32_t dist, std::uint32_t len) {
    // pos_ counts every byte since the start of the stream and is masked only on access, so this
    // refuses a match that begins before the first byte.
    if (dist > pos_) fail("distance too far back");
    std::uint64_t from = pos_ - dist;
    // Byte by byte, because a match may overlap its own output: distance 1 and length 5 repeat the
    // last byte five times.
    for (std::uint32_t i = 0; i < len; ++i) ring_[pos_++ & kMask] = ring_[from++ & kMask];
  }
  // Hands pending output over once enough has gathered (or always, at the end).
  void flush(bool all) {
    if (pos_ - flushed_ < (all ? 1 : kFlushAt)) return;
    while (flushed_ < pos_) {
      std::size_t start = flushed_ & kMask;
      // A run stops at the ring's end and goes on from its start: 1,000 bytes pending at index
      // 262,000 go out as 144 and then 856.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pos_ - flushed_, kSize - start));
      out_(ring_.data() + start, n);
      flushed_ += n;
    }
  }

 private:
  // 64 KiB of history + at most 32 KiB pending + one longest match (65,538).
  static constexpr std::size_t kSize = std::size_t{1} << 18;
  static constexpr std::size_t kMask = kSize - 1;
  static constexpr std::uint64_t kFlushAt = 32 * 1024;
  const Sink& out_;
  std::vector<std::uint8_t> ring_;
  std::uint64_t pos_ = 0, flushed_ = 0;
};

const Table& fixed_literals() {
  static const Table t = [] {
    std::array<std::uint8_t, 288> len{};
    for (std::size_t i = 0; i < 288; ++i) len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return build(len.data(), len.size());
  }();
  return t;
}

const Table& fixed_distances() {
  static const Table t = [] {
    std::array<std::uint8_t, 32> len{};
    len.fill(5);
    return build(len.data(), len.size());
  }();
  return t;
}

void read_dynamic(BitReader& in, Table& lit, Table& dist) {
  // The declarators are evaluated left to right, which keeps the three reads in stream order.
  unsigned nlit = in.take(5) + 257, ndist = in.take(5) + 1, ncode = in.take(4) + 4;
  if (nlit > 288) fail("too many length codes");
  static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> cl{};
  for (unsigned i = 0; i < ncode; ++i) cl[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  Table clt = build(cl.data(), cl.size());
  std::array<std::uint8_t, 288 + 32> len{};
  unsigned n = 0;
  // Literal and distance lengths form one sequence, so a repeat may run from the first into the
  // second; they are split only when the tables are built.
  while (n < nlit + ndist) {
    unsigned sym = decode_symbol(in, clt);
    if (sym < 16) {
      len[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (sym == 16) {
      if (n == 0) fail("repeat without a previous length");
      value = len[n - 1];
      repeat = 3 + in.take(2);
    } else if (sym == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (n + repeat > nlit + ndist) fail("too many code lengths");
    for (unsigned i = 0; i < repeat; ++i) len[n++] = value;
  }
  // Without a code for symbol 256 read_codes could never return normally.
  if (len[256] == 0) fail("no end-of-block code");
  lit = build(len.data(), nlit);
  dist = build(len.data() + nlit, ndist);
}

void read_codes(BitReader& in, Window& w, const Table& lit, const Table& dist) {
  for (;;) {
    // Done before each symbol, so less than 32 KiB is pending when a match of up to 65,538 bytes
    // is added.
    w.flush(false);
    unsigned sym = decode_symbol(in, lit);
    if (sym < 256) {
      w.put(static_cast<std::uint8_t>(sym));
    } else if (sym == 256) {
      return;
    } else {
      sym -= 257;
      // The fixed code also gives codes to 286 and 287, which have no table entry.
      if (sym >= kLengthBase.size()) fail("invalid length code");
      std::uint32_t len = kLengthBase[sym] + in.take(kLengthExtra[sym]);
      unsigned dsym = decode_symbol(in, dist);
      // Distance tables are built from at most 32 lengths, so dsym is within both arrays.
      std::uint32_t d = kDistBase[dsym] + in.take(kDistExtra[dsym]);
      w.copy(d, len);
    }
  }
}

}  // namespace

void decode(const Source& src, const Sink& out) {
  BitReader in(src);
  Window w(out);
  Table lit, dist;
  bool last = false;
  while (!last) {
    last = in.take(1) == 1;
    switch (in.take(2)) {
      case 0: {
        in.align();
        std::uint32_t len = in.take(16), nlen = in.take(16);
        // The second field is the complement of the first: length 5 comes with 0xfffa.
        if ((len ^ 0xffffu) != nlen) fail("stored block length check failed");
        for (std::uint32_t i = 0; i < len; ++i) {
          w.put(static_cast<std::uint8_t>(in.take(8)));
          if ((i & 0x3fff) == 0x3fff) w.flush(false);
        }
        break;
      }
      case 1: read_codes(in, w, fixed_literals(), fixed_distances()); break;
      case 2:
        read_dynamic(in, lit, dist);
        read_codes(in, w, lit, dist);
        break;
      default: fail("invalid block type");
    }
  }
  w.flush(true);
}

}  // namespace vzl::engine::inflate64
