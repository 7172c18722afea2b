#pragma once
// The test process's resident memory as the kernel counts it, for tests that
// bound what a hostile input can make the launcher hold.
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vzl::testing {

// One "VmRSS" or "VmHWM" line of /proc/self/status, in bytes.
inline std::uint64_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  throw std::runtime_error("no " + key + " in /proc/self/status");
}

// What the address sanitizer keeps resident on top of what the code holds:
// freed blocks wait in its quarantine (256 MiB by default) before reuse, and
// its shadow adds an eighth of everything allocated.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::uint64_t kSanitizerSlackMiB = 384;
#else
inline constexpr std::uint64_t kSanitizerSlackMiB = 0;
#endif

// Measures the peak resident size reached from its construction on, above the
// resident size at that moment.
struct PeakGrowth {
  std::uint64_t start = 0;
  PeakGrowth() {
    // Writing 5 starts the peak ("VmHWM") again from the current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    start = status_bytes("VmRSS");
  }
  std::uint64_t bytes() const {
    std::uint64_t peak = status_bytes("VmHWM");
    return peak > start ? peak - start : 0;
  }
  std::uint64_t mib() const { return bytes() >> 20; }
};

}  // namespace vzl::testing
