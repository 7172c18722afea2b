#pragma once
// Data-only reader of Python pickles (protocols 1 to 5, binary opcodes).
//
// Only opcodes that build plain data are accepted; anything that names a
// global, calls a constructor or refers to outside state is refused, and so is
// a recursive structure. Byte strings stay byte strings. The result is a
// generic value graph held in one arena: shared references of the pickle
// (memo lookups) stay shared, never copied.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vzl::rpa::pickle {

enum class Kind : std::uint8_t {
  none,
  boolean,
  integer,      // fits a signed 64-bit value
  big_integer,  // an integer outside the signed 64-bit range (value not kept)
  floating,
  bytes,
  byte_array,
  text,  // valid UTF-8
  // Containers from here on.
  tuple,
  list,
  dict,  // items hold key, value, key, value... in the order set; of two equal
         // keys the later pair holds the current value
  set,
  frozen_set,
};

struct Value {
  Kind kind = Kind::none;
  bool truth = false;    // boolean
  bool hashable = true;  // may serve as a dict key or set member
  std::int64_t integer = 0;
  double floating = 0;
  std::string data;                  // bytes, byte_array, text
  std::vector<std::uint32_t> items;  // containers: ids into Tree::values
};

struct Tree {
  std::vector<Value> values;
  std::uint32_t root = 0;

  const Value& at(std::uint32_t id) const { return values.at(id); }
  const Value& top() const { return values.at(root); }
};

// Limits against hostile input; exceeding any of them is an error.
inline constexpr std::size_t max_depth = 256;          // open marks, and nesting of the result
inline constexpr std::size_t max_values = 2'000'000;   // values created
inline constexpr std::size_t max_pushes = 16'000'000;  // stack pushes (references held)

// Reads one pickle; bytes after its STOP are ignored. Throws vzl::Error.
Tree load(std::span<const std::uint8_t> data);

}  // namespace vzl::rpa::pickle
