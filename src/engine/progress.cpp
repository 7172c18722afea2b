#include "engine/progress.hpp"

namespace vzl::engine::progress {

void emit_progress(commands::AppHandle& app, const ProgressEvent& event) {
  try {
    app.emit("install-progress", json::to_value(event));
  } catch (const std::exception&) {
  }
}

}  // namespace vzl::engine::progress
