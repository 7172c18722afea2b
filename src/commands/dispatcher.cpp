/*
 * Turns a command name and JSON arguments into a C++ function call and one Reply, and derives the
 * page's schema from the same table. command() builds each entry from a function's signature and
 * its list of keys, so the decoding and the schema follow the same types. dispatch finds the entry
 * and picks the thread by its mode; run then calls the entry's runner, in which take decodes the
 * arguments and answer calls the body and encodes its result. Failures travel as exceptions up to
 * run, which turns them into error texts.
 */
#include "commands/dispatcher.hpp"

#include <array>
#include <map>
#include <tuple>
#include <type_traits>
#include <vector>

#include "commands/commands.hpp"
#include "commands/context/events.hpp"
#include "core/error.hpp"
#include "core/pool.hpp"

namespace vzl::commands {
namespace {

enum class Mode { Sync, Async };

// A bad argument: ends the call with the shell's invalid-args text.
struct ArgError {
  // The complete reply text, already naming the key and the command; run passes it on unchanged.
  std::string text;
};

// The keys of every record T reaches, by record name.
using Records = std::map<std::string, std::vector<std::string>>;

using Runner = std::function<json::Value(Context&, const json::Value&)>;

// One row of the table. The function's real signature is hidden inside run and records, so that
// commands with different parameters fit in one vector.
struct Command {
  std::string_view name;
  Mode mode;
  Runner run;
  std::vector<ArgInfo> args;
  std::string result;
  void (*records)(Records&);  // adds the records of the arguments and the answer
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};

// Declared without a body because it is only named inside decltype: it yields the member type M of
// a field descriptor.
template <class R, class M>
M member_type(const json::Field<R, M>&);

// Walks a type at compile time and notes each record it reaches, looking through optionals, lists,
// maps and pairs. Types that are neither containers nor records, such as strings and numbers, add
// nothing.
template <class T>
void collect(Records& out) {
  if constexpr (is_optional<T>::value || is_vector<T>::value) {
    collect<typename T::value_type>(out);
  } else if constexpr (is_map<T>::value) {
    collect<typename T::mapped_type>(out);
  } else if constexpr (is_pair<T>::value) {
    collect<typename T::first_type>(out);
    collect<typename T::second_type>(out);
  } else if constexpr (json::JsonRecord<T>) {
    const std::string name(T::json_name);
    // A record reached twice is noted once. The name is entered before its members are walked, so
    // a record that contains a list of itself ends here instead of recursing forever.
    if (out.count(name)) return;
    std::vector<std::string>& keys = out[name];
    std::apply([&](const auto&... f) { (keys.emplace_back(f.key), ...); }, T::json_fields());
    // The second pass descends into the members; inserting more records does not invalidate the
    // keys reference, since std::map leaves existing elements in place.
    std::apply([&](const auto&... f) { (collect<decltype(member_type(f))>(out), ...); }, T::json_fields());
  }
}

// The JSON type of an argument or answer as the page writes it: "string",
// "number", "boolean", a record's name, "T[]" for lists, "T?" for optional
// keys and values, "[A, B]" for pairs, "null" for no answer and "json" for an
// answer of undeclared shape.
template <class T>
std::string type_name() {
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return "json";
  } else if constexpr (is_pair<T>::value) {
    // The wrappers nest from the inside out: an optional list of strings becomes "string[]?", a
    // list of optional strings "string?[]".
    return "[" + type_name<typename T::first_type>() + ", " + type_name<typename T::second_type>() + "]";
  } else if constexpr (is_optional<T>::value) {
    return type_name<typename T::value_type>() + "?";
  } else if constexpr (is_vector<T>::value) {
    return type_name<typename T::value_type>() + "[]";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must be tested before is_arithmetic_v, which also holds for bool and would report "number".
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else {
    // What is left must be a record with a json_name. A map has no branch of its own, so a command
    // that takes or returns one directly does not compile.
    return std::string(T::json_name);
  }
}

// True for parameters that are read from the call's JSON; the handle and the state come from the
// Context and use up no key.
template <class P>
constexpr bool is_json_arg = !std::is_same_v<std::decay_t<P>, AppHandle> && !std::is_same_v<std::decay_t<P>, AppState>;

// What the argument tuple stores: references for the handle and state, values for JSON arguments.
template <class P>
using Stored = std::conditional_t<is_json_arg<P>, std::decay_t<P>, P>;

// Produces one parameter of a body. next counts JSON parameters only: for install_game(app, state,
// slug, platform, installDir) it stays 0 through app and state, then picks keys 0, 1 and 2.
template <class P>
Stored<P> take(Context& ctx, std::string_view command, const json::Value& args, const std::string_view* keys,
               std::size_t& next) {
  if constexpr (std::is_same_v<std::decay_t<P>, AppHandle>) {
    return ctx.app;
  } else if constexpr (std::is_same_v<std::decay_t<P>, AppState>) {
    return ctx.state;
  } else {
    using T = std::decay_t<P>;
    // Advances even when the argument turns out to be absent, so that later parameters keep their
    // own keys.
    std::string_view key = keys[next++];
    auto fail = [&](const std::string& reason) {
      return ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason};
    };
    const json::Value* v = args.find(key);
    if (!v) {
      // Only an absent key is handled here: an optional parameter becomes empty, any other fails
      // the call. A key that is present with null goes on to from_value.
      if constexpr (is_optional<T>::value)
        return T{};
      else
        throw fail("command " + std::string(command) + " missing required key " + std::string(key));
    }
    try {
      // The decoder's own message is wrapped so that the page learns which key of which command
      // was refused.
      return json::from_value<T>(*v);
    } catch (const Error& e) {
      throw fail(e.what());
    }
  }
}

// The reply value of a body's answer; a body without one answers null.
template <class R, class F, class Tuple>
json::Value answer(F fn, Tuple&& bound) {
  if constexpr (std::is_void_v<R>) {
    std::apply(fn, std::forward<Tuple>(bound));
    return json::Value();
  } else {
    // The bound tuple is passed as an rvalue, so by-value strings and lists are moved into the
    // body, while the stored references still reach it as references.
    return json::to_value(std::apply(fn, std::forward<Tuple>(bound)));
  }
}

// Builds a table row from a plain function. R and P are deduced from the pointer; the keys must be
// listed in the order of the JSON parameters, because they are paired by position and only their
// number is checked.
template <class R, class... P, std::size_t N>
Command command(std::string_view name, Mode mode, R (*fn)(P...), std::array<std::string_view, N> keys) {
  static_assert(N == (0 + ... + (is_json_arg<P> ? 1 : 0)), "one key per JSON argument");
  std::vector<std::string> types;
  (
      [&] {
        // Collects type names in parameter order, skipping the handle and the state, so that
        // types[i] belongs to keys[i].
        if constexpr (is_json_arg<P>) types.push_back(type_name<std::decay_t<P>>());
      }(),
      ...);
  std::vector<ArgInfo> args;
  for (std::size_t i = 0; i < N; ++i) args.push_back(ArgInfo{keys[i], types[i]});
  return Command{name,
                 mode,
                 [name, fn, keys](Context& ctx, const json::Value& args) {
                   std::size_t next = 0;
                   // Braced initialisation reads the arguments in declaration order.
                   std::tuple<Stored<P>...> bound{take<P>(ctx, name, args, keys.data(), next)...};
                   (void)next;
                   return answer<R>(fn, std::move(bound));
                 },
                 std::move(args),
                 type_name<R>(),
                 [](Records& out) {
                   (collect<std::decay_t<P>>(out), ...);
                   // A void answer has no type to walk, so collect must not be instantiated for
                   // it.
                   if constexpr (!std::is_void_v<R>) collect<R>(out);
                 }};
}

// Lets a row list its keys without stating their number. The result holds views, so pass string
// literals, which live as long as the program.
template <class... K>
std::array<std::string_view, sizeof...(K)> keys(K... k) {
  return {std::string_view(k)...};
}

// The single list of commands, built on first use and never changed afterwards, so references and
// views into it stay valid. A body that waits on the network or runs long belongs under A, since
// an S body holds up the dispatching thread until it returns. The row order is the order
// command_names and command_signatures report.
const std::vector<Command>& table() {
  constexpr auto S = Mode::Sync;
  constexpr auto A = Mode::Async;
  static const std::vector<Command> commands = {
      command("restore_session", S, &restore_session, keys()),
      command("pair_begin", A, &pair_begin, keys()),
      command("pair_check", A, &pair_check, keys("code")),
      command("get_me", A, &get_me, keys()),
      command("get_library", A, &get_library, keys("platform")),
      command("get_calendar", A, &get_calendar, keys()),
      command("get_reviews", A, &get_reviews, keys("slug")),
      command("submit_review", A, &submit_review, keys("slug", "version", "rating", "text", "perspective")),
      command("install_game", A, &install_game, keys("slug", "platform", "installDir")),
      command("locate_existing", A, &locate_existing, keys("slug", "platform", "folder")),
      command("cancel_install", S, &cancel_install, keys("slug", "platform")),
      command("discard_partial", S, &discard_partial, keys("installDir")),
      command("uninstall_game", S, &uninstall_game, keys("slug", "platform")),
      command("installed_records", S, &installed_records, keys()),
      command("scan_installs", S, &scan_installs, keys("root")),
      command("verify_game", S, &verify_game, keys("slug", "platform")),
      command("sprite_root_get", S, &sprite_root_get, keys("slug")),
      command("sprite_root_set", S, &sprite_root_set, keys("slug", "path")),
      command("sprite_files", S, &sprite_files, keys("slug")),
      command("sprite_rpy_sources", S, &sprite_rpy_sources, keys("slug")),
      command("sprite_manifest_get", S, &sprite_manifest_get, keys("slug")),
      command("sprite_manifest_set", S, &sprite_manifest_set, keys("slug", "json")),
      command("sprite_published_get", A, &sprite_published_get, keys("slug", "platform")),
      command("launch_game", S, &launch_game, keys("slug", "platform")),
      command("launch_targets", S, &launch_targets, keys("slug", "platform")),
      command("set_launch_exe", S, &set_launch_exe, keys("slug", "platform", "exe")),
      command("retag_version", S, &retag_version, keys("slug", "platform", "version")),
      command("stop_game", S, &stop_game, keys("slug", "platform")),
      command("running_games", S, &running_games, keys()),
      command("logout", S, &logout, keys()),
      command("os_platform", S, &os_platform, keys()),
      command("install_apk", A, &install_apk, keys("slug")),
      command("installed_apks", S, &installed_apks, keys("items")),
      command("launch_apk", S, &launch_apk, keys("package")),
      command("clear_apk_cache", S, &clear_apk_cache, keys()),
      command("perform_apk_self_update", A, &perform_apk_self_update, keys("url")),
      command("perform_update", A, &perform_update, keys("version")),
      command("check_update", A, &check_update, keys()),
      command("load_library_session", A, &load_library_session, keys("platform")),
      command("saves_recovery_pending", S, &saves_recovery_pending, keys()),
      command("saves_action", A, &saves_action, keys("slug", "platform", "action", "roots", "backupId", "enabled")),
      command("saves_info", A, &saves_info, keys("slug", "platform")),
  };
  return commands;
}

// Runs a body and turns whatever it throws into a failed Reply, so nothing thrown by decoding or
// by the body reaches the caller or the pool. ArgError does not derive from std::exception and
// therefore needs its own clause.
Reply run(const Command& c, Context& ctx, const json::Value& args) {
  try {
    return Reply{true, c.run(ctx, args), {}};
  } catch (const ArgError& e) {
    return Reply{false, {}, e.text};
  } catch (const std::exception& e) {
    return Reply{false, {}, e.what()};
  } catch (...) {
    return Reply{false, {}, "internal error"};
  }
}

}  // namespace

// Built once from the table; the views point at the names stored there.
const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& c : table()) out.push_back(c.name);
    return out;
  }();
  return names;
}

std::vector<CommandInfo> command_signatures() {
  std::vector<CommandInfo> out;
  for (const auto& c : table()) out.push_back(CommandInfo{c.name, c.args, c.result});
  return out;
}

// Walks the table and then the events, gathering the reached records on the way. set_launch_exe,
// for example, lists its exe as "string?", and running_games answers "string[]".
json::Value page_schema() {
  json::Value commands = json::Value::object();
  json::Value results = json::Value::object();
  Records reached;
  for (const auto& c : table()) {
    json::Value args = json::Value::object();
    for (const auto& a : c.args) args.set(std::string(a.key), a.type);
    commands.set(std::string(c.name), std::move(args));
    results.set(std::string(c.name), c.result);
    c.records(reached);
  }
  json::Value events = json::Value::object();
  for_each_event([&]<class Payload>(Event<Payload> e) {
    // NoPayload is no record and has no json_name, so type_name and collect must not be
    // instantiated for it.
    if constexpr (std::is_same_v<Payload, NoPayload>) {
      events.set(std::string(e.name), "null");
    } else {
      events.set(std::string(e.name), type_name<Payload>());
      collect<Payload>(reached);
    }
  });
  json::Value records = json::Value::object();
  // Written last, once both commands and events have added to the set. A record used by both, such
  // as GameRef, appears once, and the map visits the names in sorted order.
  for (auto& [name, keys] : reached) records.set(name, json::to_value(keys));
  json::Value all = json::Value::object();
  all.set("commands", std::move(commands));
  all.set("results", std::move(results));
  all.set("events", std::move(events));
  all.set("records", std::move(records));
  return all;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// An unknown name gives false, the same answer as an asynchronous command, so false does not prove
// that the command exists.
bool is_synchronous(std::string_view name) {
  for (const auto& c : table())
    if (c.name == name) return c.mode == Mode::Sync;
  return false;
}

bool dispatch(Context ctx, std::string_view name, const json::Value& args, ReplyFn reply) {
  for (const auto& c : table()) {
    if (c.name != name) continue;
    if (c.mode == Mode::Sync) {
      reply(run(c, ctx, args));
    } else {
      // args is copied because the caller's value may be gone when the task runs. The row is
      // captured by reference, which holds because the table is static; the copied ctx still
      // refers to the one handle and state.
      core::task_pool().spawn([&c, ctx, args, reply = std::move(reply)]() mutable { reply(run(c, ctx, args)); });
    }
    return true;
  }
  return false;
}

// dispatch receives a copy of reply, so the original is still callable when it returns false.
// Moving it in would leave nothing to answer an unknown name with.
void invoke(Context ctx, std::string_view name, const json::Value& args, ReplyFn reply) {
  if (!dispatch(ctx, name, args, reply)) reply(Reply{false, {}, not_found_text(name)});
}

}  // namespace vzl::commands
