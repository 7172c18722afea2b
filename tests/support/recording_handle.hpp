#pragma once
// An application handle for tests: records events, keeps the data folder in a
// private temporary folder, and calls commands by name through the dispatcher.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "support/files.hpp"

namespace vzl::testing {

struct Event {
  std::string name;
  json::Value payload;
};

class RecordingHandle : public commands::AppHandle {
 public:
  explicit RecordingHandle(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  void emit(std::string_view event, const json::Value& payload) override;
  std::filesystem::path files_dir() const override { return data_dir_; }
  std::vector<Event> events() const;
  // Waits up to `timeout` for an event with this name; returns whether it came.
  bool wait_for(const std::string& name, std::chrono::milliseconds timeout);

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Calls a command through the dispatcher and waits for its one reply.
commands::Reply call(commands::Context ctx, std::string_view name, const std::string& args_json = "{}");

// Runs a shell command and returns its exit status.
int run_shell(const std::string& command);

}  // namespace vzl::testing
