#pragma once
// The sprite manifest the service publishes for a game, with the last copy
// received kept in the data folder for when the service cannot be asked.
#include <optional>
#include <string>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"

namespace vzl::sprites {

// The published manifest text of `slug`, or null when the service has none
// (403 or 404, which also removes the copy). Signed out, unreachable, or
// answering another error status: the copy kept, if any. A fresh text is
// decoded by the charset of its Content-Type (UTF-8 when none or unknown)
// and kept as UTF-8, unless the session changed meanwhile. Fails only when
// the data folder is unknown.
std::optional<std::string> published_get(const commands::AppHandle& app, commands::AppState& state,
                                         const std::string& slug, const std::string& platform);

}  // namespace vzl::sprites
