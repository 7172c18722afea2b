#pragma once
// A process started outside the launcher whose command line is chosen by the test.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>

extern char** environ;

namespace vzl::testing {

// Runs /bin/sleep with `argv0` as the first word of its command line; killed
// and reaped on destruction.
struct NamedSleeper {
  pid_t pid = -1;
  explicit NamedSleeper(const std::string& argv0) {
    std::string a0 = argv0, secs = "30";
    char* argv[] = {a0.data(), secs.data(), nullptr};
    if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start /bin/sleep");
  }
  ~NamedSleeper() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  NamedSleeper(const NamedSleeper&) = delete;
};

}  // namespace vzl::testing
