#pragma once
// What the running launcher does when it is launched again: a plain second
// launch brings the window forward; one carrying links of the application's
// URL scheme also wakes the page with "pair-deep-link".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context/app_handle.hpp"

namespace vzl::commands {

// Whether a command-line argument is a link of the application's URL scheme
// (the scheme compared without regard to case).
bool is_deep_link(std::string_view arg);

// The JSON array of the deep links among the arguments of a second launch,
// or nothing when there is none.
std::optional<std::string> deep_link_payload(const std::vector<std::string>& args);

// The deep-link listener: a payload that is a JSON array of URL texts brings
// the main window forward and emits "pair-deep-link" with null, once per
// delivery whatever the number of URLs; any other payload is ignored.
void on_deep_link(AppHandle& app, std::string_view payload);

// A second launch without links: brings the main window forward.
void on_second_instance(AppHandle& app);

}  // namespace vzl::commands
