#pragma once
#include <stdexcept>
#include <string>

namespace vzl {

// The one failure type of the native side: a display text and nothing else.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
  std::string message() const { return what(); }
};

}  // namespace vzl
