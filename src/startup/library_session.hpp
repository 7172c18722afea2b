#pragma once
// The library session loaded at start-up: account, games and calendar from the
// service under deadlines, or the cached copy when the service cannot be used.
#include <cstdint>
#include <string>
#include <vector>

#include "api/records.hpp"
#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"

namespace vzl::startup {

struct LibrarySession {
  api::Me me;
  std::vector<api::Game> games;
  std::vector<api::CalendarEntry> calendar;
  bool offline = false;
  std::uint64_t cachedAt = 0;  // Unix seconds of the live load behind this content
  VZL_JSON_FIELDS(LibrarySession, required("me", &LibrarySession::me), required("games", &LibrarySession::games),
                  required("calendar", &LibrarySession::calendar), required("offline", &LibrarySession::offline),
                  required("cachedAt", &LibrarySession::cachedAt))
};

// Account and library within 10 s, then the calendar within 2 s (else empty);
// the cached copy, marked offline, when the service is unreachable, too slow
// or failing on its side. Sets the offline flag of `state` by the outcome.
LibrarySession load_library_session(const commands::AppHandle& app, commands::AppState& state,
                                    const std::string& platform);

}  // namespace vzl::startup
