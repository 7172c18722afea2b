#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// One JSON argument of a command: its key and its type as the page writes it
// ("string", "number", "boolean", a record's name, "T[]", optional "T?").
struct ArgInfo {
  std::string_view key;
  std::string type;
};
struct CommandInfo {
  std::string_view name;
  std::vector<ArgInfo> args;
  std::string result;  // the answer's type, as for arguments; "null" for none
};

// Every command with its arguments and answer, in table order (written to the
// page's schema, which the page's command map is checked against).
std::vector<CommandInfo> command_signatures();

// Whether `name` is a command whose body runs on the dispatching thread.
bool is_synchronous(std::string_view name);

// The page's schema, derived from the command table and the events:
// {"commands": {name: {key: type}}, "results": {name: type}, "events": {name:
// type}, "records": {name: [keys]}} with every record an argument, answer or
// event payload reaches (ui/src/api/native-schema.json).
json::Value page_schema();

// The command names in table order.
const std::vector<std::string_view>& command_names();

}  // namespace vzl::commands
