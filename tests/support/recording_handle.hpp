#pragma once
// An application handle for tests: records events, keeps the data folder in a
// private temporary folder, and calls commands by name through the dispatcher.
#include <atomic>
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
  // The running program as the commands see it: this test program unless set.
  std::filesystem::path program() const override {
    std::lock_guard lock(mutex_);
    return program_.empty() ? commands::AppHandle::program() : program_;
  }
  void set_program(std::filesystem::path program) {
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
  }
  void restart() override { ++restarts_; }
  int restarts() const { return restarts_; }
  std::vector<Event> events() const;
  // Waits up to `timeout` for an event with this name; returns whether it came.
  bool wait_for(const std::string& name, std::chrono::milliseconds timeout);

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path program_;
  std::atomic<int> restarts_{0};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Calls a command through the dispatcher and waits for its one reply.
commands::Reply call(commands::Context ctx, std::string_view name, const std::string& args_json = "{}");

// Runs a shell command and returns its exit status.
int run_shell(const std::string& command);

}  // namespace vzl::testing
