/*
 * Connects the page's script to the launcher's C++ side. A JSON message from the page arrives in
 * on_message(), and handle() picks the operation by its "op"; commands go to the dispatcher, the
 * rest are done here. Answers and events may come from other threads, so they queue in one outbox
 * guarded by a mutex, and flush() sends them on the main thread. Events wait until the page has
 * said "ready", while answers go out at once. An Answer holds references that flush() releases, so
 * each one must be answered exactly once.
 */
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "api/client.hpp"
#include "build_config.hpp"
#include "commands/dispatcher.hpp"
#include "commands/permissions.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "window.hpp"

namespace vzl::shell {

extern const char* const bridge_script;

namespace {

// Must match the detail after "::" in the signal name that make_content_manager() connects;
// otherwise on_message() is not called.
constexpr const char* handler_name = "vzl";

std::string config_json() {
  json::Value upsell = json::Value::object();
  upsell.set("patreon", config::upsell_patreon_url);
  upsell.set("subscribestar", config::upsell_subscribestar_url);
  upsell.set("site", config::upsell_site_url);
  json::Value all = json::Value::object();
  all.set("upsell", std::move(upsell));
  all.set("emotes", api::emote_folder());
  // The page forms its default install folder from the user's home folder.
  const char* home = g_get_home_dir();
  all.set("home", home ? home : "");
  return json::dump(all);
}

// Puts the configuration into the script as a JSON literal, at the first placeholder only. A
// script without the placeholder is used unchanged.
std::string script_source() {
  std::string source = bridge_script;
  const std::string placeholder = "__VZL_CONFIG__";
  auto at = source.find(placeholder);
  if (at != std::string::npos) source.replace(at, placeholder.size(), config_json());
  return source;
}

}  // namespace

// Queues `f` for the main loop and returns without waiting. The function lives on the heap because
// it outlives this call; the destroy callback deletes it once the source is removed.
void on_main(std::function<void()> f) {
  auto* job = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the source run once; returning G_SOURCE_CONTINUE would run the job again and
        // again.
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

WebKitUserContentManager* Bridge::make_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The signal holds
  // a plain `this`, so the bridge must outlive its use by the manager.
  g_signal_connect(manager, "script-message-with-reply-received::vzl", G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
  // The script goes only into the top frame of the app's own pages, and at document start, so it
  // is in place before the page's scripts run. The list must end with a null pointer.
  const char* allow[] = {"app://localhost/*", nullptr};
  std::string source = script_source();
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto& bridge = *static_cast<Bridge*>(self);
  // Both references keep the reply and its context alive after this handler returns, since the
  // answer is sent later. flush() gives them back. Returning TRUE tells WebKit that the reply is
  // taken care of, even when it comes later.
  Answer answer{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // Only the main frame of the app's own origin has the bridge; the window
  // never shows anything else, and a message from elsewhere is refused.
  const char* uri = bridge.view_ ? webkit_web_view_get_uri(bridge.view_) : nullptr;
  if (!uri || !is_app_uri(uri) || !jsc_value_is_string(value)) {
    bridge.fail(answer, "The launcher refused a message from outside its own page.");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  bridge.handle(message, answer);
  return TRUE;
}

void Bridge::handle(const std::string& text, Answer answer) {
  json::Value message;
  // Text that does not parse leaves `message` without an "op", so the check below refuses it like
  // any other malformed message.
  try {
    message = json::parse(text);
  } catch (const Error&) {
  }
  const json::Value* op = message.find("op");
  if (!message.is_object() || !op || !op->is_string()) {
    fail(answer, "The launcher received a malformed message.");
    return;
  }
  const std::string& name = op->as_string();
  if (name == "invoke") {
    const json::Value* command = message.find("name");
    const json::Value* args = message.find("args");
    if (!command || !command->is_string()) {
      fail(answer, "invoke needs a command name.");
      return;
    }
    // Copied, because `message` is gone when this function returns while the command may still be
    // running. Missing arguments become an empty object.
    json::Value arguments = args ? *args : json::Value::object();
    std::string command_name = command->as_string();
    // Looked up before `command_name` is moved into the lambda below, which leaves it unusable
    // here.
    const bool synchronous = commands::is_synchronous(command_name);
    auto call = [this, answer, command_name = std::move(command_name), arguments = std::move(arguments)] {
      commands::invoke(commands::Context{app_, state_}, command_name, arguments, [this, answer](commands::Reply reply) {
        if (reply.ok)
          succeed(answer, reply.value);
        else
          fail(answer, reply.error);
      });
    };
    // A synchronous body runs on the worker, so a long one never freezes the
    // window; an asynchronous one goes from here to the task pool. Either way
    // the answer reaches the page through the outbox, on the main thread.
    if (synchronous)
      sync_worker_.spawn(std::move(call));
    else
      call();
  } else if (name == "ready") {
    // Events held so far are sent before the answer to "ready", since that answer still has to
    // wait for a flush.
    page_ready();
    succeed(answer, json::Value());
  } else if (name == "app.getVersion") {
    succeed(answer, config::version);
  } else if (name == "dialog.open") {
    open_folder_dialog(message.find("options"), answer);
  } else if (name == "opener.openUrl") {
    open_url(message.find("url"), answer);
  } else if (name == "opener.revealItemInDir") {
    reveal(message.find("paths"), answer);
  } else {
    // Unknown operations are answered too; otherwise the page would wait for a reply that does not
    // come.
    fail(answer, commands::operation_refusal(name));
  }
}

// ---- outbox -----------------------------------------------------------------

void Bridge::succeed(Answer answer, const json::Value& value) {
  // Builds the text before queueing anything, so a value that cannot be written turns into one
  // failure rather than two answers. The value true, for example, is sent as
  // {"ok":true,"value":true}.
  std::string text;
  try {
    text = "{\"ok\":true,\"value\":" + json::dump(value) + "}";
  } catch (const std::exception& e) {
    fail(answer, e.what());
    return;
  }
  push(Outgoing{false, {}, std::move(text), answer});
}

void Bridge::fail(Answer answer, std::string_view error) {
  std::string text;
  try {
    text = "{\"ok\":false,\"error\":" + json::dump(json::Value(error)) + "}";
  } catch (const std::exception&) {
    // Fixed text that needs no encoding, so this last resort cannot fail for the same reason.
    text = "{\"ok\":false,\"error\":\"The error text could not be sent.\"}";
  }
  push(Outgoing{false, {}, std::move(text), answer});
}

void Bridge::emit(std::string_view event, const json::Value& payload) {
  std::string text;
  try {
    text = json::dump(payload);
  } catch (const std::exception&) {
    return;  // an event that cannot be written is dropped, like any failed emit
  }
  push(Outgoing{true, std::string(event), std::move(text), {}});
}

// May be called from any thread. Only the first item after a flush schedules the next one: three
// quick pushes give one callback that sends three items, in order.
void Bridge::push(Outgoing item) {
  std::lock_guard lock(mutex_);
  outbox_.push_back(std::move(item));
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  on_main([this] { flush(); });
}

// Takes the whole queue under the lock and sends it without the lock, so other threads can push
// meanwhile. The flag is cleared in the same locked step as the swap; a later push therefore
// schedules its own flush and no item is left behind.
void Bridge::flush() {
  std::deque<Outgoing> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(outbox_);
    flush_scheduled_ = false;
  }
  std::size_t answered = 0;
  for (auto& item : items) {
    if (item.is_event) {
      if (ready_)
        send_event(item);
      else
        held_.push_back(std::move(item));
      continue;
    }
    // Sends the JSON text as a JavaScript string, then drops the two references taken in
    // on_message(). The answer must not be used after this.
    JSCValue* value = jsc_value_new_string(item.answer.context, item.text.c_str());
    webkit_script_message_reply_return_value(item.answer.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(item.answer.reply);
    g_object_unref(item.answer.context);
    answered += item.text.size();
  }
  // A large answer (a library) was read, parsed and written on worker
  // threads: once it and its copies are freed, give their pages back.
  if (answered >= release_after_bytes && !release_scheduled_) {
    // Keeps one trim pending at a time, however many large answers go out before it runs. The low
    // priority lets more urgent main loop work go first, and by then this flush has freed its
    // items.
    release_scheduled_ = true;
    g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer self) -> gboolean {
          static_cast<Bridge*>(self)->release_scheduled_ = false;
          malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

// Passes the name and the payload as arguments of the function instead of pasting them into its
// source, so quotes in them need no escaping. The payload arrives as JSON text. Without a view the
// event is dropped.
void Bridge::send_event(const Outgoing& item) {
  if (!view_) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(item.name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(item.text.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_, "if (window.__VZL_SHELL_EVENT__) window.__VZL_SHELL_EVENT__(name, payload);", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        // The finish call collects the result, which is owned here and has to be released even
        // though nobody looks at it.
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        g_clear_error(&error);  // a failed emit is dropped
      },
      nullptr);
}

// Sends held events oldest first. `ready_` and `held_` are not covered by the mutex, so they may
// be touched only on the main thread.
void Bridge::page_ready() {
  ready_ = true;
  while (!held_.empty()) {
    send_event(held_.front());
    held_.pop_front();
  }
}

// From here flush() holds events again until the next "ready"; those already held stay in the
// queue.
void Bridge::document_committed() { ready_ = false; }

// ---- shell operations ---------------------------------------------------------

void Bridge::open_folder_dialog(const json::Value* options, Answer answer) {
  const json::Value* directory = options ? options->find("directory") : nullptr;
  if (!options || !options->is_object() || !directory || !directory->is_bool() || !directory->as_bool()) {
    fail(answer, "The launcher's dialog only picks folders.");
    return;
  }
  // Both options may be missing or null, which mean the same; any other type than text is refused.
  const json::Value* title = options->find("title");
  const json::Value* default_path = options->find("defaultPath");
  if ((title && !title->is_string() && !title->is_null()) ||
      (default_path && !default_path->is_string() && !default_path->is_null())) {
    fail(answer, "The folder picker's title and default path must be texts.");
    return;
  }
#ifdef VZL_TEST_BUILD
  // Tests answer the picker without showing it: each pick takes the first line
  // of the answers file (an empty line, or no line left, cancels).
  if (const char* picks = std::getenv("VZL_TEST_PICK_FOLDERS")) {
    // With "/a\n/b\n" in the file, the pick is "/a" and "/b\n" is written back for the next call.
    // Without a newline the whole text is the pick and the file ends up empty.
    std::string rest = core::read_regular(picks).value_or("");
    std::size_t end = rest.find('\n');
    std::string pick = rest.substr(0, end);
    try {
      core::write_file_atomic(picks, end == std::string::npos ? "" : rest.substr(end + 1));
    } catch (const std::exception& e) {
      fail(answer, e.what());
      return;
    }
    succeed(answer, pick.empty() ? json::Value() : json::Value(pick));
    return;
  }
#endif
  std::string heading = title && title->is_string() ? title->as_string() : "Select folder";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      heading.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (default_path && default_path->is_string()) {
    // Converts to the file system's encoding. A path that cannot be converted or is not a folder
    // is ignored, and the picker opens where it would by default.
    gchar* local = g_filename_from_utf8(default_path->as_string().c_str(), -1, nullptr, nullptr, nullptr);
    if (local && g_file_test(local, G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), local);
    g_free(local);
  }
  struct Pending {
    Bridge* bridge;
    Answer answer;
  };
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // Stays null when the user cancels, so cancelling reaches the page as a success with the
        // value null, not as an error.
        json::Value chosen;
        std::string error;
        if (response == GTK_RESPONSE_ACCEPT) {
          gchar* local = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          gchar* text = local ? g_filename_to_utf8(local, -1, nullptr, nullptr, nullptr) : nullptr;
          if (text)
            chosen = json::Value(text);
          else if (local)
            error = "The chosen folder's path is not valid UTF-8.";
          g_free(text);
          g_free(local);
        }
        if (error.empty())
          pending->bridge->succeed(pending->answer, chosen);
        else
          pending->bridge->fail(pending->answer, error);
        // Drops the reference from gtk_file_chooser_native_new(). The closure and its Pending go
        // with the dialog, so this comes after the answer.
        g_object_unref(dialog);
      }),
      new Pending{this, answer}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Bridge::open_url(const json::Value* url, Answer answer) {
  if (!url || !url->is_string()) {
    fail(answer, "openUrl needs an address.");
    return;
  }
  if (!commands::opener_allows(url->as_string())) {
    fail(answer, commands::opener_refusal(url->as_string()));
    return;
  }
  open_and_answer(this, answer, url->as_string());
}

// Checks the paths while collecting their URIs, before anything is opened: one bad path refuses
// the whole request.
void Bridge::reveal(const json::Value* paths, Answer answer) {
  if (!paths || !paths->is_array() || paths->as_array().empty()) {
    fail(answer, "revealItemInDir needs a list of paths.");
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  std::string first_folder;
  for (const auto& path : paths->as_array()) {
    std::error_code ec;
    if (!path.is_string() || !std::filesystem::path(path.as_string()).is_absolute() ||
        !std::filesystem::exists(path.as_string(), ec)) {
      g_variant_builder_clear(&uris);
      fail(answer, "Cannot reveal " + (path.is_string() ? path.as_string() : json::dump(path)) +
                       ": not an existing absolute path.");
      return;
    }
    GFile* file = g_file_new_for_path(path.as_string().c_str());
    gchar* uri = g_file_get_uri(file);
    g_variant_builder_add(&uris, "s", uri);
    if (first_folder.empty()) {
      GFile* parent = g_file_get_parent(file);
      gchar* parent_uri = g_file_get_uri(parent ? parent : file);
      first_folder = parent_uri;
      g_free(parent_uri);
      if (parent) g_object_unref(parent);
    }
    g_free(uri);
    g_object_unref(file);
  }
  struct Pending {
    Bridge* bridge;
    Answer answer;
    std::string folder;
  };
  // The file manager's own interface selects the items; without one, the
  // folder of the first item opens in the default handler.
  GApplication* application = g_application_get_default();
  GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
  if (!bus) {
    g_variant_builder_clear(&uris);
    open_and_answer(this, answer, first_folder);
    return;
  }
  // g_variant_new() consumes the builder, so this path does not clear it, unlike the early
  // returns. The call gives up after 5000 ms.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
          pending->bridge->succeed(pending->answer, json::Value());
          return;
        }
        // Any error, such as no file manager on the bus or a timeout, falls back to opening the
        // folder, and that attempt gives the answer.
        g_clear_error(&error);
        open_and_answer(pending->bridge, pending->answer, pending->folder);
      },
      new Pending{this, answer, first_folder});
}

// Answers only when the launch has reported back; an empty `failure` means it worked. The bridge
// must still exist then.
void Bridge::open_and_answer(Bridge* bridge, Answer answer, const std::string& address) {
  open_externally(address, bridge->window_, [bridge, answer](std::string failure) {
    if (failure.empty())
      bridge->succeed(answer, json::Value());
    else
      bridge->fail(answer, failure);
  });
}

}  // namespace vzl::shell
