#pragma once
// Starting child programs.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vzl::core {

struct SpawnOptions {
  std::filesystem::path workdir;  // empty: the launcher's own
  int stdout_fd = -1;             // -1: the launcher's own standard output
  int stderr_fd = -1;             // -1: the launcher's own standard error
};

// Starts `program` with `args` (argv[0] first) and the launcher's environment,
// an empty signal mask, SIGPIPE at its default action and no open descriptor
// beyond the three standard streams. Fails with the operating system's error.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const SpawnOptions& options = {});

// The real path of the running program (/proc/self/exe); empty when it
// cannot be read.
std::filesystem::path running_program();

}  // namespace vzl::core
