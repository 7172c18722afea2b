/*
 * Starts child programs through posix_spawn and looks up the path of the running one. Before the
 * call, spawn records what the child does ahead of its exec: folder, descriptors and signals. Both
 * records are freed before the result is checked.
 */
#include "core/process.hpp"

#include <signal.h>
#include <spawn.h>

#include "core/error.hpp"
#include "core/files.hpp"

extern char** environ;

namespace vzl::core {

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args, const SpawnOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workdir.c_str());
  if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
  if (options.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, 2);
  // Added last, as the actions are carried out in order: the descriptors duplicated above may be 3
  // or higher and must stay open until then.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Blocked signals and an ignored SIGPIPE would otherwise pass through exec to the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code instead of setting errno.
  if (rc != 0) throw Error(os_error(rc));
  return pid;
}

std::filesystem::path running_program() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace vzl::core
