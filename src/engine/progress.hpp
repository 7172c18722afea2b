#pragma once
// Progress of long work on a game (installing, hashing an existing folder),
// shared by the engine, install and saves.
#include <cstdint>
#include <string>

#include "commands/context/app_handle.hpp"
#include "core/json.hpp"

namespace vzl::engine::progress {

// Payload of "install-progress".
struct ProgressEvent {
  std::string slug;
  std::string platform;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string label;
  VZL_JSON_FIELDS(ProgressEvent, required("slug", &ProgressEvent::slug), required("platform", &ProgressEvent::platform),
                  required("done", &ProgressEvent::done), required("total", &ProgressEvent::total),
                  required("label", &ProgressEvent::label))
};

// Sends "install-progress" to every window; a failure to send is ignored.
void emit_progress(commands::AppHandle& app, const ProgressEvent& event);

}  // namespace vzl::engine::progress
