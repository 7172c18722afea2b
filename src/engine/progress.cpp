/*
 * Keeps one mutex-guarded snapshot of a transfer and passes copies of it to the callback, at once
 * on a phase change and throttled while bytes flow.
 */
#include "engine/progress.hpp"

namespace vzl::engine::progress {

std::string attempt_id_now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ns.count() > 0 ? std::to_string(ns.count()) : "0";
}

Tracker::Tracker(Callback callback) : callback_(std::move(callback)), last_(std::chrono::steady_clock::now()) {
  current_.attemptId = attempt_id_now();
  current_.phase = "preparing";
}

void Tracker::report_locked() {
  last_ = std::chrono::steady_clock::now();
  if (callback_) callback_(current_);
}

void Tracker::bytes(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  current_.transferred += n;
  const bool was_downloading = current_.phase == "downloading";
  if (!was_downloading) current_.phase = "downloading";
  // The call that switches to "downloading" skips the throttle; a later one within 200 ms only
  // adds to the count, which the next report carries.
  if (was_downloading && std::chrono::steady_clock::now() - last_ < EMIT_INTERVAL) return;
  report_locked();
}

void Tracker::phase(const std::string& word) {
  std::lock_guard lock(mutex_);
  current_.phase = word;
  report_locked();
}

void Tracker::remaining(std::optional<std::uint64_t> r) {
  std::lock_guard lock(mutex_);
  // With 300 bytes counted and r = 700 the total becomes 1000; it goes out with the next report.
  current_.transferTotal = r ? std::optional<std::uint64_t>(current_.transferred + *r) : std::nullopt;
}

Transfer Tracker::snapshot() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace vzl::engine::progress
