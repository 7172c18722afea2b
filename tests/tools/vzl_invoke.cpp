// Calls commands through the real dispatcher in one process with one AppState.
//   vzl-invoke [OPTIONS] NAME [ARGS_JSON]
//   vzl-invoke [OPTIONS] -   lines "NAME ARGS_JSON", "&NAME ARGS_JSON" (no wait), "sleep MS"
// Options (test builds): --service-root URL sends every service request of the
// process to URL; --ca-file PATH trusts that CA for every request.
// Prints "event NAME PAYLOAD" for every event and "N ok VALUE" / "N error TEXT"
// for the reply to the call on input line N.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/http.hpp"

namespace {

using namespace vzl;

std::mutex out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct PrintingHandle : commands::AppHandle {
  void emit(std::string_view event, const json::Value& payload) override {
    print_line("event " + std::string(event) + " " + json::dump(payload));
  }
};

struct Calls {
  std::mutex mutex;
  std::condition_variable done;
  int outstanding = 0;

  // Starts a call; returns a flag that turns true once it has replied.
  std::shared_ptr<bool> start(commands::Context ctx, long line, const std::string& name, const json::Value& args) {
    auto replied = std::make_shared<bool>(false);
    {
      std::lock_guard lock(mutex);
      ++outstanding;
    }
    commands::invoke(ctx, name, args, [this, line, replied](commands::Reply r) {
      std::string n = std::to_string(line);
      print_line(r.ok ? n + " ok " + json::dump(r.value) : n + " error " + r.error);
      std::lock_guard lock(mutex);
      *replied = true;
      --outstanding;
      done.notify_all();
    });
    return replied;
  }
  void wait(const std::shared_ptr<bool>& replied) {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return *replied; });
  }
  void wait_all() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outstanding == 0; });
  }
};

int usage(const std::string& why) {
  std::cerr << "vzl-invoke: " << why << "\n"
            << "usage: vzl-invoke [--service-root URL] [--ca-file PATH] NAME [ARGS_JSON]\n"
            << "       vzl-invoke [--service-root URL] [--ca-file PATH] -   (lines: NAME ARGS_JSON | &NAME ARGS_JSON | "
               "sleep MS)\n";
  return 2;
}

json::Value parse_args(const std::string& text) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) return json::Value::object();
  return json::parse(text);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef VZL_TEST_BUILD
  http::TestOverride override_config;
  while (!args.empty() && (args[0] == "--service-root" || args[0] == "--ca-file")) {
    if (args.size() < 2) return usage(args[0] + " needs a value");
    (args[0] == "--service-root" ? override_config.service_root : override_config.ca_file) = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  http::set_test_override(override_config);
#endif
  if (args.empty()) return usage("missing command");

  // Game waiters may outlive main: the handle and state live until the process ends.
  static auto* const app_ptr = new PrintingHandle;
  static auto* const state_ptr = new commands::AppState;
  auto& app = *app_ptr;
  auto& state = *state_ptr;
  commands::Context ctx{app, state};
  Calls calls;

  if (args[0] != "-") {
    if (args.size() > 2) return usage("too many arguments");
    json::Value call_args;
    try {
      call_args = parse_args(args.size() > 1 ? args[1] : "");
    } catch (const Error& e) {
      return usage(std::string("bad ARGS_JSON: ") + e.what());
    }
    calls.wait(calls.start(ctx, 1, args[0], call_args));
    calls.wait_all();
    return 0;
  }

  std::string line;
  long number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first);
    auto space = line.find_first_of(" \t");
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "sleep") {
      try {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
      } catch (const std::exception&) {
        return usage("line " + std::to_string(number) + ": bad sleep");
      }
      continue;
    }
    bool background = word[0] == '&';
    if (background) word.erase(0, 1);
    json::Value call_args;
    try {
      call_args = parse_args(rest);
    } catch (const Error& e) {
      return usage("line " + std::to_string(number) + ": bad ARGS_JSON: " + e.what());
    }
    auto replied = calls.start(ctx, number, word, call_args);
    if (!background) calls.wait(replied);
  }
  calls.wait_all();
  return 0;
}
