/*
 * Decodes a binary Python pickle into a tree of plain values, without creating Python objects or
 * calling anything the stream names. The run loop reads one opcode at a time and applies it to a
 * stack, a list of marks and a memo, which refer to values by their index in the tree, so a value
 * used twice is stored once. The stop opcode takes the root from the stack, and a last walk
 * refuses cycles and excessive nesting before the tree is handed out. Bad input throws an error,
 * and no partial tree is returned.
 */
#include "rpa/pickle.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"

namespace vzl::rpa::pickle {
namespace {

[[noreturn]] void fail(std::string_view what) { throw Error("Unreadable pickle: " + std::string(what) + "."); }

// Good for one run, since run moves the tree out. The input is only viewed, so its bytes must
// outlive the machine.
class Machine {
 public:
  explicit Machine(std::span<const std::uint8_t> in) : in_(in) {}

  Tree run() {
    for (;;) {
      const std::uint8_t op = byte();
      // The stop opcode. Bytes after it and values left deeper on the stack are ignored, but a
      // root hidden below an open mark counts as stack underflow.
      if (op == '.') {
        tree_.root = pop();
        check_shape();
        return std::move(tree_);
      }
      step(op);
    }
  }

 private:
  std::span<const std::uint8_t> take(std::uint64_t n) {
    // Compared with what is left rather than as pos_ + n, which a 64-bit length from the stream
    // could overflow. pos_ never passes the end, so the subtraction cannot wrap.
    if (n > in_.size() - pos_) fail("truncated data");
    auto s = in_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
  }
  std::uint8_t byte() { return take(1)[0]; }
  std::uint64_t little(std::size_t n) {
    auto s = take(n);
    std::uint64_t v = 0;
    // Goes from the last byte to the first: the bytes 34 12 (hex) give 0x12, then 0x1234.
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | s[i];
    return v;
  }
  std::int32_t signed32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(little(4))); }

  std::uint32_t make(Value v) {
    if (tree_.values.size() >= max_values) fail("too many values");
    tree_.values.push_back(std::move(v));
    return static_cast<std::uint32_t>(tree_.values.size() - 1);
  }
  void push(std::uint32_t id) {
    // Counts pushes over the whole run, and popping gives none back. DUP and the memo reads push
    // without making a value, so the limit on values alone would not bound the references gathered
    // into containers.
    if (++pushes_ > max_pushes) fail("too many references");
    stack_.push_back(id);
  }
  void push_new(Value v) { push(make(std::move(v))); }
  // Entries below the latest mark are out of reach for top, pop and pop_n until that mark is
  // removed.
  std::size_t frame_start() const { return marks_.empty() ? 0 : marks_.back(); }
  std::uint32_t top() const {
    if (stack_.size() <= frame_start()) fail("stack underflow");
    return stack_.back();
  }
  std::uint32_t pop() {
    const std::uint32_t id = top();
    stack_.pop_back();
    return id;
  }
  std::vector<std::uint32_t> pop_mark() {
    if (marks_.empty()) fail("missing mark");
    const std::size_t start = marks_.back();
    marks_.pop_back();
    // With the stack 5 6 7 8 and a mark at 2, this returns 7 8 in push order and leaves 5 6.
    std::vector<std::uint32_t> items(stack_.begin() + static_cast<std::ptrdiff_t>(start), stack_.end());
    stack_.resize(start);
    return items;
  }
  std::vector<std::uint32_t> pop_n(std::size_t n) {
    if (stack_.size() - frame_start() < n) fail("stack underflow");
    std::vector<std::uint32_t> items(stack_.end() - static_cast<std::ptrdiff_t>(n), stack_.end());
    stack_.resize(stack_.size() - n);
    return items;
  }

  // Each value carries its own flag, settled when it was made, so looking one level down is
  // enough.
  bool all_hashable(const std::vector<std::uint32_t>& ids) const {
    for (std::uint32_t id : ids)
      if (!tree_.values[id].hashable) return false;
    return true;
  }
  // Adds items to the container on top of the stack, which must be of `kind`.
  void extend(Kind kind, const std::vector<std::uint32_t>& items) {
    // The callers have already popped the items, so the container is on top again. The reference
    // stays valid because nothing below adds to tree_.values.
    Value& target = tree_.values[top()];
    if (target.kind != kind) fail("items added to a value of the wrong type");
    if (kind == Kind::set && !all_hashable(items)) fail("unhashable set member");
    if (kind == Kind::dict) {
      if (items.size() % 2 != 0) fail("odd number of dict items");
      for (std::size_t i = 0; i < items.size(); i += 2)
        if (!tree_.values[items[i]].hashable) fail("unhashable dict key");
    }
    // Dict items lie flat as key, value, key, value. Repeated keys and set members are kept as
    // they came, not merged.
    target.items.insert(target.items.end(), items.begin(), items.end());
  }

  void push_container(Kind kind, std::vector<std::uint32_t> items) {
    Value v;
    v.kind = kind;
    if (kind == Kind::dict) {
      if (items.size() % 2 != 0) fail("odd number of dict items");
      for (std::size_t i = 0; i < items.size(); i += 2)
        if (!tree_.values[items[i]].hashable) fail("unhashable dict key");
    }
    if (kind == Kind::frozen_set && !all_hashable(items)) fail("unhashable set member");
    // A tuple is only as hashable as its members: one holding a list cannot become a dict key,
    // while an empty tuple can.
    v.hashable = (kind == Kind::tuple || kind == Kind::frozen_set) && all_hashable(items);
    v.items = std::move(items);
    push_new(std::move(v));
  }

  void push_integer(std::int64_t n) {
    Value v;
    v.kind = Kind::integer;
    v.integer = n;
    push_new(std::move(v));
  }
  // Little-endian two's complement of any width.
  void push_long(std::uint64_t width) {
    auto b = take(width);
    if (b.empty()) return push_integer(0);
    const bool negative = (b.back() & 0x80) != 0;
    bool fits = true;
    // Bytes beyond the eighth may only repeat the sign, otherwise the number needs more than 64
    // bits.
    for (std::size_t i = 8; i < b.size(); ++i)
      if (b[i] != (negative ? 0xFF : 0x00)) fits = false;
    // The eighth byte must agree with the sign too. 2^63 comes as seven 00 bytes, 80, then 00: the
    // extra byte is plain padding, but the top bit of the eighth would make the result negative.
    if (b.size() > 8 && ((b[7] & 0x80) != 0) != negative) fits = false;
    if (!fits) {
      Value v;
      // Only the kind is recorded; the digits of such a number are dropped.
      v.kind = Kind::big_integer;
      return push_new(std::move(v));
    }
    // Starting from the sign fills the bytes a short number lacks: the single byte FF gives -1,
    // while FF 00 gives 255.
    std::uint64_t u = negative ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 0; i < b.size() && i < 8; ++i) {
      u &= ~(std::uint64_t{0xFF} << (8 * i));
      u |= std::uint64_t{b[i]} << (8 * i);
    }
    push_integer(std::bit_cast<std::int64_t>(u));
  }

  void push_string(Kind kind, std::uint64_t length) {
    // take checks the length before anything is copied, so a false length cannot cause a large
    // allocation.
    auto s = take(length);
    if (kind == Kind::text && !core::is_utf8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size())))
      fail("invalid UTF-8 text");
    Value v;
    v.kind = kind;
    // Byte arrays can change in Python, so they cannot serve as keys or set members.
    v.hashable = kind != Kind::byte_array;
    v.data.assign(s.begin(), s.end());
    push_new(std::move(v));
  }

  void memo_put(std::uint32_t index) {
    const std::uint32_t id = top();
    // The limit applies to new indexes only; an existing one can still be overwritten when the
    // memo is full.
    if (!memo_.contains(index) && memo_.size() >= max_values) fail("memo too large");
    // The value stays on the stack, and the memo holds its index, so items added to a container
    // later are also seen through the memo.
    memo_[index] = id;
  }
  void memo_get(std::uint32_t index) {
    auto it = memo_.find(index);
    if (it == memo_.end()) fail("memo value not found");
    push(it->second);
  }

  void step(std::uint8_t op) {
    switch (op) {
      case 0x80:  // PROTO
        if (byte() > 5) fail("unsupported protocol");
        return;
      case 0x95:  // FRAME
        // The length is only checked against the remaining input. Frame ends are not tracked, and
        // opcodes are read straight on.
        if (little(8) > in_.size() - pos_) fail("truncated frame");
        return;
      case '(':  // MARK
        if (marks_.size() >= max_depth) fail("nested too deeply");
        marks_.push_back(stack_.size());
        return;
      case '0':  // POP
        // With nothing above the latest mark, POP removes the mark itself; with no mark either,
        // pop_mark fails.
        if (stack_.size() > frame_start())
          stack_.pop_back();
        else
          pop_mark();
        return;
      case '1':  // POP_MARK
        pop_mark();
        return;
      case '2':  // DUP
        return push(top());
      case 'N':  // NONE
        return push_new(Value{});
      case 0x88:    // NEWTRUE
      case 0x89: {  // NEWFALSE
        Value v;
        v.kind = Kind::boolean;
        v.truth = op == 0x88;
        return push_new(std::move(v));
      }
      case 'J':  // BININT
        return push_integer(signed32());
      case 'K':  // BININT1
        // The one and two byte forms are unsigned: FF here is 255, while four FF bytes under
        // BININT are -1.
        return push_integer(static_cast<std::int64_t>(little(1)));
      case 'M':  // BININT2
        return push_integer(static_cast<std::int64_t>(little(2)));
      case 0x8a:  // LONG1
        return push_long(byte());
      case 0x8b: {  // LONG4
        const std::int32_t n = signed32();
        if (n < 0) fail("negative length");
        return push_long(static_cast<std::uint64_t>(n));
      }
      case 'G': {  // BINFLOAT, big-endian
        auto s = take(8);
        std::uint64_t u = 0;
        for (std::uint8_t c : s) u = (u << 8) | c;
        Value v;
        v.kind = Kind::floating;
        v.floating = std::bit_cast<double>(u);
        return push_new(std::move(v));
      }
      case 'T': {  // BINSTRING
        const std::int32_t n = signed32();
        if (n < 0) fail("negative length");
        // Old-style strings name no encoding, so they stay raw bytes and skip the UTF-8 check.
        return push_string(Kind::bytes, static_cast<std::uint64_t>(n));
      }
      case 'U':  // SHORT_BINSTRING
      case 'C':  // SHORT_BINBYTES
        return push_string(Kind::bytes, byte());
      case 'B':  // BINBYTES
        return push_string(Kind::bytes, little(4));
      case 0x8e:  // BINBYTES8
        return push_string(Kind::bytes, little(8));
      case 0x96:  // BYTEARRAY8
        return push_string(Kind::byte_array, little(8));
      case 0x8c:  // SHORT_BINUNICODE
        return push_string(Kind::text, byte());
      case 'X':  // BINUNICODE
        return push_string(Kind::text, little(4));
      case 0x8d:  // BINUNICODE8
        return push_string(Kind::text, little(8));
      case ')':  // EMPTY_TUPLE
        return push_container(Kind::tuple, {});
      case 't':  // TUPLE
        return push_container(Kind::tuple, pop_mark());
      case 0x85:  // TUPLE1
      case 0x86:  // TUPLE2
      case 0x87:  // TUPLE3
        // The opcode gives the count: 0x85 - 0x84 is 1, and 0x87 gives 3.
        return push_container(Kind::tuple, pop_n(static_cast<std::size_t>(op - 0x84)));
      case ']':  // EMPTY_LIST
        return push_container(Kind::list, {});
      case 'l':  // LIST
        return push_container(Kind::list, pop_mark());
      case '}':  // EMPTY_DICT
        return push_container(Kind::dict, {});
      case 'd':  // DICT
        return push_container(Kind::dict, pop_mark());
      case 0x8f:  // EMPTY_SET
        return push_container(Kind::set, {});
      case 0x91:  // FROZENSET
        return push_container(Kind::frozen_set, pop_mark());
      case 'a': {  // APPEND
        const std::uint32_t item = pop();
        return extend(Kind::list, {item});
      }
      case 'e':  // APPENDS
        return extend(Kind::list, pop_mark());
      case 's': {  // SETITEM
        // The value was pushed after its key, so it comes off first; extend wants the key in
        // front.
        const std::uint32_t value = pop();
        const std::uint32_t key = pop();
        return extend(Kind::dict, {key, value});
      }
      case 'u':  // SETITEMS
        return extend(Kind::dict, pop_mark());
      case 0x90:  // ADDITEMS
        return extend(Kind::set, pop_mark());
      case 'q':  // BINPUT
        return memo_put(byte());
      case 'r':  // LONG_BINPUT
        return memo_put(static_cast<std::uint32_t>(little(4)));
      case 0x94:  // MEMOIZE
        // The next index is the number of entries so far, counting those stored by the explicit
        // put opcodes.
        return memo_put(static_cast<std::uint32_t>(memo_.size()));
      case 'h':  // BINGET
        return memo_get(byte());
      case 'j':  // LONG_BINGET
        return memo_get(static_cast<std::uint32_t>(little(4)));
      default:
        // Globals, object construction, persistent ids, extensions, out-of-band
        // buffers and the text-protocol opcodes are not part of the allow-list.
        fail("refused opcode");
    }
  }

  // Refuses a result that contains itself or is nested beyond max_depth.
  // Walks the value graph once (shared values are visited once).
  void check_shape() const {
    // A depth-first walk with its own stack, so deep input cannot exhaust the call stack.
    const auto& values = tree_.values;
    enum : std::uint8_t { fresh, open, done };
    std::vector<std::uint8_t> state(values.size(), fresh);
    std::vector<std::uint32_t> height(values.size(), 0);
    struct Frame {
      std::uint32_t id;
      std::size_t next;
    };
    std::vector<Frame> walk{{tree_.root, 0}};
    state[tree_.root] = open;
    while (!walk.empty()) {
      // This reference dies when push_back below reallocates, so f.next is advanced first and f is
      // not touched after the push.
      Frame& f = walk.back();
      const auto& items = values[f.id].items;
      if (f.next < items.size()) {
        const std::uint32_t child = items[f.next++];
        // An open child is still on the current path, so it contains itself, such as a list
        // appended to itself through the memo. A done child is merely shared.
        if (state[child] == open) fail("recursive structure");
        if (state[child] == fresh) {
          if (walk.size() > max_depth) fail("nested too deeply");
          state[child] = open;
          walk.push_back({child, 0});
        }
        continue;
      }
      // Relies on the order of the Kind enumerators: everything from tuple on counts as a
      // container. Plain values have height 0, an empty list 1.
      const bool container = values[f.id].kind >= Kind::tuple;
      std::uint32_t h = 0;
      for (std::uint32_t child : items) h = std::max(h, height[child]);
      if (container) ++h;
      // The walk's length misses the depth below a shared child that is done and not entered
      // again. Its stored height makes up for that: a list around a child of height 4 has height
      // 5.
      if (h > max_depth) fail("nested too deeply");
      height[f.id] = h;
      state[f.id] = done;
      walk.pop_back();
    }
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  Tree tree_;
  std::vector<std::uint32_t> stack_;
  // The stack size at each open mark; never decreasing, and never above the present stack size.
  std::vector<std::size_t> marks_;
  std::unordered_map<std::uint32_t, std::uint32_t> memo_;
  std::size_t pushes_ = 0;
};

}  // namespace

Tree load(std::span<const std::uint8_t> data) { return Machine(data).run(); }

}  // namespace vzl::rpa::pickle
