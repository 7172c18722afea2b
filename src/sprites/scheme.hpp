#pragma once
// The handler of the `sprite` URI scheme: the window shell calls it for every
// request of that scheme, on its main thread, and sends back what it answers.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/context/app_handle.hpp"

namespace vzl::sprites {

struct SchemeResponse {
  int status = 404;
  // Header names and values, in the order they are sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one request from its URI alone; never fails.
SchemeResponse handle_request(const commands::AppHandle& app, std::string_view uri);

}  // namespace vzl::sprites
