#pragma once
#include <filesystem>
#include <string_view>

#include "core/json.hpp"

namespace vzl::commands {

// What the commands need of the running application: the window shell in the
// program, a recording handle in tests.
struct AppHandle {
  virtual ~AppHandle() = default;
  // Emits an event to every window; failures are dropped.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Brings the main window forward; never fails.
  virtual void focus_main() {}
  // Closes the window in order, ends the main loop and starts the program
  // again (self-update); returns at once, the restart follows.
  virtual void restart() {}
  // The real path of the running program.
  virtual std::filesystem::path program() const;
  // The application data directory; "unknown path" without a home folder.
  virtual std::filesystem::path files_dir() const;
};

// The application data directory of `app` (computed, never created).
std::filesystem::path files_dir(const AppHandle& app);

}  // namespace vzl::commands
