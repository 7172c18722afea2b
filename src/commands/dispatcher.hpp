#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"
#include "core/json.hpp"

namespace vzl::commands {

// The one reply of a call: the body's value, or one error text.
struct Reply {
  bool ok = false;
  json::Value value;
  std::string error;
};
using ReplyFn = std::function<void(Reply)>;

// Everything a body may receive besides its JSON arguments; both outlive every call.
struct Context {
  AppHandle& app;
  AppState& state;
};

// Routes one call. Returns false, without replying, when the name is not one
// of the commands; otherwise replies exactly once: at once for a synchronous
// command (on this thread), later from the task pool for an asynchronous one.
bool dispatch(Context ctx, std::string_view name, const json::Value& args, ReplyFn reply);

// Like dispatch, but answers an unknown name with the shell's rejection text.
void invoke(Context ctx, std::string_view name, const json::Value& args, ReplyFn reply);

std::string not_found_text(std::string_view name);

// Whether `name` is a command whose body runs on the dispatching thread.
bool is_synchronous(std::string_view name);

// The command names in table order.
const std::vector<std::string_view>& command_names();

}  // namespace vzl::commands
