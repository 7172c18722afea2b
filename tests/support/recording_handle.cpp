/*
 * Keeps emitted events in a list under one mutex, so a test thread can copy them or sleep until
 * one arrives, and turns the dispatcher's callback style into a blocking call.
 */
#include "support/recording_handle.hpp"

#include <cstdlib>
#include <future>

namespace vzl::testing {

void RecordingHandle::emit(std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
  cv_.notify_all();
}

std::vector<Event> RecordingHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingHandle::wait_for(const std::string& name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate searches the whole list, so an event recorded before the wait began returns true
  // at once.
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (e.name == name) return true;
    return false;
  });
}

commands::Reply call(commands::Context ctx, std::string_view name, const std::string& args_json) {
  std::promise<commands::Reply> done;
  auto fut = done.get_future();
  commands::invoke(ctx, name, json::parse(args_json), [&done](commands::Reply r) { done.set_value(std::move(r)); });
  return fut.get();
}

int run_shell(const std::string& command) {
  int rc = std::system(command.c_str());
  // A shell ended by a signal yields -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace vzl::testing
