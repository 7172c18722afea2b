#pragma once
// The window shell's parts, shared between its source files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"
#include "core/json.hpp"
#include "core/pool.hpp"

namespace vzl::shell {

// Every page of the window comes from here; nothing else gets the bridge.
inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr const char* entry_page = "app://localhost/index.html";
bool is_app_uri(std::string_view uri);

// Queues f to run on the main thread from the main loop, whichever thread calls.
void on_main(std::function<void()> f);

// One pending reply to a bridge message; released on the main thread when answered.
struct Answer {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

// The page side of the window: the script message handler, the injected
// bridge script, and the ordered outbox of replies and events.
class Bridge {
 public:
  Bridge(commands::AppHandle& app, commands::AppState& state) : app_(app), state_(state) {}

  // A content manager carrying the bridge script and the message handler.
  WebKitUserContentManager* make_content_manager();
  void attach(WebKitWebView* view, GtkWindow* window) {
    view_ = view;
    window_ = window;
  }

  // Queues an event for the page; any thread. Events wait until the page's
  // bridge is ready.
  void emit(std::string_view event, const json::Value& payload);
  // The main frame committed a new document: hold events until it is ready.
  void document_committed();

 private:
  struct Outgoing {
    bool is_event = false;
    std::string name;
    std::string text;
    Answer answer;
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(const std::string& text, Answer answer);
  void open_folder_dialog(const json::Value* options, Answer answer);
  void open_url(const json::Value* url, Answer answer);
  void reveal(const json::Value* paths, Answer answer);
  // Opens an address in the system's default handler and answers when it did.
  static void open_and_answer(Bridge* bridge, Answer answer, const std::string& address);

  void succeed(Answer answer, const json::Value& value);
  void fail(Answer answer, std::string_view error);
  void push(Outgoing item);
  void flush();
  void send_event(const Outgoing& item);
  void page_ready();

  commands::AppHandle& app_;
  commands::AppState& state_;
  // Runs the bodies of synchronous commands, one at a time in arrival order,
  // so that a long one never holds up the window.
  core::ThreadPool sync_worker_{1, 1};
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;

  std::mutex mutex_;
  std::deque<Outgoing> outbox_;   // guarded by mutex_
  bool flush_scheduled_ = false;  // guarded by mutex_
  // Main thread only.
  static constexpr std::size_t release_after_bytes = 64 * 1024;
  bool release_scheduled_ = false;
  bool ready_ = false;
  std::deque<Outgoing> held_;
};

// Custom URI schemes and the rules that keep the window on its own origin.
void register_schemes(WebKitWebContext* context, commands::AppHandle& app);
void guard_navigation(WebKitWebView* view);
// Opens an address in the default handler of the system; fire and forget.
void open_externally(const std::string& url, GtkWindow* parent, std::function<void(std::string error)> done);

}  // namespace vzl::shell
