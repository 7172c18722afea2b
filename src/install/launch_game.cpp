/*
 * Starts an installed game as a child process and follows it until it ends. launch_game runs on
 * the caller's thread up to the spawn; from then on a detached thread owns the lease and the
 * child, and the caller hears of the end only through the event. The stop flag links the two
 * sides: state.running holds it for whoever wants the game ended, and watch_game reads it on each
 * poll. Both sides change state.running under its mutex.
 */
#include "install/launch_game.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "commands/context/events.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "install/index.hpp"
#include "install/launch_targets.hpp"
#include "paths/paths.hpp"
#include "saves/lease.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(400);

// stat follows symbolic links, so a link to a regular file counts too.
bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "X.sh" for "X.exe" and "X-32.exe" (any case of ".exe"); empty otherwise.
std::string script_name(std::string_view name) {
  // "Game-32.exe" and "Game.EXE" both give "Game.sh"; ".exe" and "-32.exe" leave no stem and so
  // give no script.
  if (name.size() < 4 || core::to_lower(name.substr(name.size() - 4)) != ".exe") return {};
  std::string_view stem = name.substr(0, name.size() - 4);
  if (stem.ends_with("-32")) stem.remove_suffix(3);
  if (stem.empty()) return {};
  return std::string(stem) + ".sh";
}

void watch_game(commands::AppHandle& app, commands::AppState& state, saves::commands::Lease lease,
                core::CancelFlag stop, Child child, std::string key, std::string slug, std::string platform) {
  for (;;) {
    // Setting the flag does not end the loop: the killed child must still be reaped by waitpid,
    // perhaps one period later.
    if (stop->load()) ::kill(child.pid, SIGKILL);
    int status = 0;
    // WNOHANG returns 0 while the game runs. A blocking wait would leave the stop flag unread
    // until the game ended by itself.
    pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) break;
    if (r < 0 && errno != EINTR) break;  // cannot be watched: counts as ended
    std::this_thread::sleep_for(kPollPeriod);
  }
  {
    // The inner block drops the mutex before the event goes out, and by then the game is no longer
    // listed as running.
    std::lock_guard lock(state.running.mutex);
    state.running.value.erase(key);
  }
  commands::emit(app, commands::game_exited, commands::GameRef{platform, slug});
  lease.release();
}

// Starting the waiter cannot be undone; failing to create its thread is fatal.
void start_waiter(commands::AppHandle& app, commands::AppState& state, saves::commands::Lease lease,
                  core::CancelFlag stop, Child child, std::string key, std::string slug,
                  std::string platform) noexcept {
  // app and state are passed by reference to a thread that nothing joins, so both must outlive it.
  std::thread(watch_game, std::ref(app), std::ref(state), std::move(lease), std::move(stop), child, std::move(key),
              std::move(slug), std::move(platform))
      .detach();
}

}  // namespace

fs::path game_program(const fs::path& folder, const std::string& exe) {
  auto target = paths::safe_join(folder, exe);
  if (!target) throw Error("launcher path leaves the install folder: " + exe);
  std::string_view rel = exe;
  // Both separators count, as in safe_join: "bin\Game-32.exe" splits into "bin\" and
  // "Game-32.exe", and the script looked for is "bin/Game.sh" in the install folder.
  auto slash = rel.find_last_of("/\\");
  std::string dir = slash == std::string_view::npos ? "" : std::string(rel.substr(0, slash + 1));
  std::string script = script_name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (!script.empty()) {
    if (auto sibling = paths::safe_join(folder, dir + script); sibling && is_regular(*sibling)) return *sibling;
  }
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) throw Error(core::os_error(errno));
  if (!S_ISREG(st.st_mode)) throw Error(core::os_error(EACCES));
  return *target;
}

Child spawn_game(const fs::path& folder, const std::string& exe) {
  // Absolute, since the child changes its folder before the program is looked up.
  std::error_code ec;
  fs::path program = fs::absolute(game_program(folder, exe), ec);
  if (ec) throw Error(core::os_error(ec.value()));
  return Child{core::spawn(program, {program.string()}, {.workdir = program.parent_path()})};
}

void launch_game(commands::AppHandle& app, commands::AppState& state, const std::string& slug,
                 const std::string& platform) {
  saves::commands::Lease lease = saves::commands::acquire(app, state, slug, platform, false);
  // record may refer into the lease, so every use of it comes before the lease is moved to the
  // waiter.
  const auto& record = lease.installed();
  if (!record) throw Error("game is not installed");
  auto exe = resolve_launch_exe(record_targets(*record), record->launchExe);
  if (!exe) throw Error("no launcher exe found");
  Child child = spawn_game(paths::from_text(record->installPath), *exe);

  core::CancelFlag stop = core::make_flag();
  std::string key = commands::game_key(slug, platform);
  {
    // The entry must exist before the waiter starts. A game that exits at once would otherwise be
    // erased before it was added, and would then stay listed as running.
    std::lock_guard lock(state.running.mutex);
    state.running.value[key] = stop;
  }
  start_waiter(app, state, std::move(lease), std::move(stop), child, std::move(key), slug, platform);
}

}  // namespace vzl::install
