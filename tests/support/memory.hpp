#pragma once
// What a piece of work costs in memory, for tests that bound what a hostile
// input can make the launcher hold: the peak resident size as the kernel
// counts it, measured in this process from a point on, or in a child process
// that runs the work.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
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

struct Measured {
  std::uint64_t peak_growth = 0;  // bytes the peak resident size rose above the start
  std::string result;             // what the work answered
};

// Runs `work` in a forked child: the child's peak resident size is reset
// first (clear_refs), so only the work's own peak counts. Nothing the work
// changes in memory reaches this process; only its answer does.
inline Measured measure_memory(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {UINT64_MAX, "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const int refs = ::open("/proc/self/clear_refs", O_WRONLY);
    if (refs < 0 || ::write(refs, "5", 1) != 1) ::_exit(1);
    ::close(refs);
    const std::uint64_t start = status_bytes("VmRSS");
    std::string result;
    try {
      result = work();
    } catch (const std::exception& e) {
      result = std::string("threw: ") + e.what();
    }
    const std::uint64_t growth = status_bytes("VmHWM") - start;
    std::string out(reinterpret_cast<const char*>(&growth), sizeof growth);
    out += result;
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = ::write(pipe_fds[1], out.data() + at, out.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() < sizeof(std::uint64_t))
    return {UINT64_MAX, "the child failed"};
  Measured m;
  std::memcpy(&m.peak_growth, got.data(), sizeof m.peak_growth);
  m.result = got.substr(sizeof m.peak_growth);
  return m;
}

inline constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

}  // namespace vzl::testing
