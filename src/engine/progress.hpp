#pragma once
// The transfer reports of one install attempt (phase, bytes received, bytes
// expected) behind "install-transfer"; the events themselves are declared in
// commands/context/events.hpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vzl::engine::progress {

// One snapshot of an install attempt.
struct Transfer {
  std::string attemptId;  // nanoseconds since the Unix epoch at the tracker's creation
  std::string phase;      // "preparing", "backing-up", "downloading", "verifying", ...
  std::uint64_t transferred = 0;
  std::optional<std::uint64_t> transferTotal;
  VZL_JSON_FIELDS(Transfer, required("attemptId", &Transfer::attemptId), required("phase", &Transfer::phase),
                  required("transferred", &Transfer::transferred), optional("transferTotal", &Transfer::transferTotal))
};

// Reports at most one snapshot per EMIT_INTERVAL while bytes flow, and every
// phase change at once. Callable from any thread; the callback runs under the
// tracker's lock (so reports leave in order) and must not call the tracker.
class Tracker {
 public:
  using Callback = std::function<void(Transfer)>;
  static constexpr std::chrono::milliseconds EMIT_INTERVAL{200};

  // Phase "preparing", nothing counted, total unknown; reports nothing.
  explicit Tracker(Callback callback);
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // n more bytes arrived; the phase becomes "downloading".
  void bytes(std::uint64_t n);
  // The install entered this phase; always reported.
  void phase(const std::string& word);
  // From now on the total is what was counted so far plus r (unknown without r).
  void remaining(std::optional<std::uint64_t> r);
  // A copy of the current snapshot.
  Transfer snapshot() const;

 private:
  void report_locked();
  Callback callback_;
  mutable std::mutex mutex_;
  Transfer current_;
  std::chrono::steady_clock::time_point last_;
};

using TrackerPtr = std::shared_ptr<Tracker>;

// The decimal nanoseconds since the Unix epoch, "0" before it.
std::string attempt_id_now();

}  // namespace vzl::engine::progress
