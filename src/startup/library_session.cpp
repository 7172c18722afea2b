/*
 * Builds the library session shown at start, from the service or else from the saved snapshot. The
 * account, library and calendar requests run on other threads while the caller waits for the first
 * two, with a deadline. How that wait ends decides between live data, the snapshot and an error.
 * Token and generation are noted at the start and compared again under the token lock before the
 * snapshot or the offline flag is touched, so an answer for an earlier session changes nothing.
 */
#include "startup/library_session.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "api/client.hpp"
#include "commands/context/tok.hpp"
#include "core/names.hpp"
#include "core/pool.hpp"
#include "library_cache/library_cache.hpp"

namespace fs = std::filesystem;

namespace vzl::startup {
namespace {

constexpr auto kAccountDeadline = std::chrono::seconds(10);
constexpr auto kCalendarDeadline = std::chrono::seconds(2);
constexpr const char* kNoSnapshot =
    "Connection unavailable and no saved library for this platform. Connect once, then try again.";

// The account and library requests, run side by side; the first failure ends both.
struct Pair {
  // Guards the three results below. The requests share ownership of the pair, so one that outlives
  // the wait can still store its answer.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<api::Me> me;
  std::optional<std::vector<api::Game>> games;
  std::optional<http::Error> failure;  // the first one
};

template <class T, class Call>
void run_into(const std::shared_ptr<Pair>& pair, std::optional<T> Pair::*slot, Call call) {
  core::blocking_pool().spawn([pair, slot, call = std::move(call)] {
    std::optional<http::Result<T>> res;
    try {
      res.emplace(call());
    } catch (const std::exception& e) {
      // An exception is stored as a failure too, so the waiter wakes at once instead of sitting
      // out the deadline; judge() then makes it Failed.
      res.emplace(http::Error{http::Failure::Body, 0, e.what()});
    }
    std::lock_guard lock(pair->mutex);
    if (res->ok())
      (*pair).*slot = std::move(res->value());
    else if (!pair->failure)
      pair->failure = res->error();
    pair->changed.notify_all();
  });
}

enum class Outcome { Live, Cache, Refused, Failed };

// Decides whether the snapshot may stand in for a failed request. A 503 gives Cache, a 401 gives
// Refused and a 404 gives Failed, whose text goes to the caller.
Outcome judge(const http::Error& e) {
  switch (e.kind) {
    case http::Failure::Timeout:
    case http::Failure::Connect:
    case http::Failure::Send: return Outcome::Cache;
    case http::Failure::Status:
      if (e.status >= 500 && e.status <= 599) return Outcome::Cache;
      if (e.status == 401 || e.status == 403) return Outcome::Refused;
      return Outcome::Failed;
    default: return Outcome::Failed;
  }
}

// The same value with every object written in ascending key order.
json::Value generic(json::Value v) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) e = generic(std::move(e));
  } else if (v.is_object()) {
    // The flag is set object by object, so the recursion has to reach nested ones, including those
    // inside arrays.
    v.as_object().keep_order = false;
    for (auto& [k, e] : v.as_object().members) e = generic(std::move(e));
  }
  return v;
}

std::uint64_t unix_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0 rather than a huge unsigned number.
  return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

// The caller must hold state.token.mutex, because the token is read here without locking.
bool same_session(commands::AppState& state, const std::string& token, std::uint64_t generation) {
  return state.token.value && *state.token.value == token && state.generation.load() == generation;
}

}  // namespace

LibrarySession load_library_session(const commands::AppHandle& app, commands::AppState& state,
                                    const std::string& platform) {
  if (platform != core::kPlatformPc && platform != core::kPlatformMac && platform != core::kPlatformAndroid)
    throw Error("Unsupported platform");

  const std::string token = commands::tok(state);
  const std::uint64_t generation = state.generation.load();
  const fs::path root = commands::files_dir(app) / core::kLibraryCacheFolder;

  auto pair = std::make_shared<Pair>();
  auto cancel = core::make_flag();
  run_into(pair, &Pair::me, [token, cancel] { return api::me(token, cancel); });
  run_into(pair, &Pair::games, [token, platform, cancel] { return api::library(token, platform, cancel); });
  // The calendar goes out with them and is waited for only once both answered:
  // the start pays one round trip to the service, not two.
  auto calendar_cancel = core::make_flag();
  auto calendar = core::spawn_blocking([token, calendar_cancel] { return api::calendar(token, calendar_cancel); });
  // Raises the flag on every way out, exceptions included, so no exit below has to stop the
  // calendar request itself.
  struct Abandon {
    core::CancelFlag flag;
    ~Abandon() { flag->store(true); }
  } abandon{calendar_cancel};

  Outcome outcome = Outcome::Cache;  // also when the deadline passes
  std::optional<http::Error> failure;
  LibrarySession session;
  {
    std::unique_lock lock(pair->mutex);
    // Ends early on a failure or once both answers are in. If only one has come after ten seconds,
    // it is not used and the outcome stays Cache.
    pair->changed.wait_for(lock, kAccountDeadline,
                           [&] { return pair->failure.has_value() || (pair->me && pair->games); });
    cancel->store(true);  // whatever still runs is abandoned
    if (pair->failure) {
      failure = pair->failure;
      outcome = judge(*failure);
    } else if (pair->me && pair->games) {
      outcome = Outcome::Live;
      session.me = std::move(*pair->me);
      session.games = std::move(*pair->games);
    }
  }

  switch (outcome) {
    case Outcome::Failed: throw Error(failure->text);
    case Outcome::Refused: {
      std::lock_guard lock(state.token.mutex);
      // The saved library is cleared only if the refused token is still the current one; the error
      // is thrown either way.
      if (same_session(state, token, generation)) {
        try {
          library_cache::clear(root);
        } catch (const std::exception&) {
        }
        state.offline.store(true);
      }
      throw Error(failure->text);
    }
    case Outcome::Cache: {
      std::optional<json::Value> stored = library_cache::read(root, token, platform);
      if (!stored) throw Error(kNoSnapshot);
      try {
        session = json::from_value<LibrarySession>(*stored);
      } catch (const Error&) {
        // A snapshot that does not convert to a session is reported as if there were none.
        throw Error(kNoSnapshot);
      }
      break;
    }
    case Outcome::Live: {
      try {
        // These two seconds start after the pair has answered, so both waits together take about
        // 12 seconds at most.
        if (calendar.wait_for(kCalendarDeadline) == std::future_status::ready) {
          auto entries = calendar.get();
          if (entries.ok()) session.calendar = std::move(entries.value());
        }
      } catch (const std::exception&) {
        // the calendar is optional: any failure leaves it empty
      }
      session.cachedAt = unix_seconds();
      break;
    }
  }

  const bool live = outcome == Outcome::Live;
  // Held to the end, so a session change that takes this lock cannot fall between the check, the
  // snapshot write and the offline flag.
  std::lock_guard lock(state.token.mutex);
  if (!same_session(state, token, generation)) throw Error("Session changed; retry.");
  // Set before the session is turned into JSON, and replaces whatever value a stored snapshot
  // brought along.
  session.offline = !live;
  if (live) {
    json::Value snapshot = generic(json::to_value(session));
    try {
      library_cache::write(root, token, platform, snapshot);
    } catch (const std::exception&) {
    }
  }
  state.offline.store(!live);
  return session;
}

}  // namespace vzl::startup
