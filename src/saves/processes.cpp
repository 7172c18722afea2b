/*
 * Tells whether a game is running by searching the command lines that ps prints for the canonical
 * path of its install folder. The helper drains the child's two output pipes, then reaps it, and
 * the text is used only after an exit with status 0. The answer is a snapshot: a process started
 * after ps has run is not seen.
 */
#include "saves/processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace vzl::saves::processes {
namespace {

// The two ends of a pipe.
struct Pipe {
  core::Fd read_end, write_end;
  // Fails with the operating system's error.
  Pipe() {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0) throw Error(core::os_error(errno));
    read_end.reset(fd[0]);
    write_end.reset(fd[1]);
  }
};

// `status` is the raw wait status, or -1 when waiting failed; standard error is read but not kept.
struct Output {
  std::string out;
  int status = 0;
};

// Runs a program with the given arguments, its standard output and standard
// error captured, and waits for it. Fails when it cannot be started.
Output run_captured(const char* program, const std::vector<const char*>& args) {
  Pipe out, err;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid =
      core::spawn(program, argv, {.workdir = {}, .stdout_fd = out.write_end.get(), .stderr_fd = err.write_end.get()});
  // The parent's copies must close, or the read ends would never report end of file and the loop
  // below would not finish.
  out.write_end.reset();
  err.write_end.reset();

  Output result;
  // Both pipes are polled together, since a child blocked on a full standard error pipe could not
  // finish its output.
  pollfd fds[2] = {{out.read_end.get(), POLLIN, 0}, {err.read_end.get(), POLLIN, 0}};
  int open_fds = 2;
  char buf[16384];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores negative descriptors, so a finished pipe is skipped while the other is
        // still read.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      if (i == 0) result.out.append(buf, static_cast<std::size_t>(n));
    }
  }
  while (::waitpid(pid, &result.status, 0) < 0) {
    if (errno != EINTR) {
      result.status = -1;
      break;
    }
  }
  return result;
}

}  // namespace

void ensure_closed(const std::filesystem::path& install_path) {
  struct stat st {};
  if (::stat(install_path.c_str(), &st) != 0) return;
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(install_path, ec);
  if (ec) throw Error(core::os_error(ec.value()));

  Output ps = run_captured("/bin/ps", {"-axo", "command="});
  if (ps.status == -1 || !WIFEXITED(ps.status) || WEXITSTATUS(ps.status) != 0)
    throw Error("Could not check whether the game is running.");

  const std::string needle = core::lossy_utf8(real.native());
  const std::string text = core::lossy_utf8(ps.out);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The path counts anywhere in the line, so a program that merely has it as an argument is
    // refused too.
    if (line.find(needle) != std::string_view::npos) throw Error("Close all running copies of this game first.");
    start = end + 1;
  }
}

}  // namespace vzl::saves::processes
