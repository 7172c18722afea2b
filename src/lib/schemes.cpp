#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <utility>

#include "commands/permissions.hpp"
#include "core/pool.hpp"
#include "embedded.hpp"
#include "sprites/scheme.hpp"
#include "window.hpp"

namespace vzl::shell {
namespace {

// Sends a response whose body is `stream`, `length` bytes long; takes over
// the caller's reference to the stream.
void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, GInputStream* stream,
            std::uint64_t length, SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!mime.empty()) webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body,
            SoupMessageHeaders* headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  finish(request, status, mime, g_memory_input_stream_new_from_bytes(bytes), g_bytes_get_size(bytes), headers);
  g_bytes_unref(bytes);
}

// Sprite bodies in flight. WebKit reads a scheme's stream as fast as the
// stream gives bytes and sends each piece on to the web process at once, with
// no regard for how much that process still has to take in: a large body and
// a busy page would pile the pieces up in this process, and every command's
// answer, sent on the same channel, would queue behind them. So the bytes
// handed over are counted across all bodies, and every quarter of a window the
// page's web process is sent a message it answers once it has taken in
// everything sent before it. A read that would take the bytes not yet taken
// in past the window waits for such an answer.
constexpr std::uint64_t kBodyWindow = std::uint64_t{2} << 20;

struct BodyFlow {
  std::uint64_t sent = 0;    // bytes asked of the bodies (a read counts in full when it starts)
  std::uint64_t taken = 0;   // of these, bytes the web process has taken in
  std::uint64_t marked = 0;  // `sent` when the web process was last asked
  std::deque<GTask*> waiting;
};

// WebKit starts every read from the main loop; the flow lives there.
BodyFlow& body_flow() {
  static BodyFlow flow;
  return flow;
}

// A sprite body as a stream the web view reads piece by piece, as it goes:
// each read runs on a worker thread, so the main loop never waits on the file,
// and only the pieces in flight are ever held in memory.
struct BodyStream {
  GInputStream parent;
  sprites::Body* body;
  std::uint64_t at;
  GWeakRef view;  // the web view the body goes to
};

struct BodyStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(BodyStream, body_stream, G_TYPE_INPUT_STREAM)

struct PendingRead {
  void* buffer;
  gsize count;
};

gssize body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<BodyStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  try {
    const std::size_t got =
        sprites::read_body(*self->body, self->at, std::span(static_cast<std::uint8_t*>(buffer), count));
    self->at += got;
    return static_cast<gssize>(got);
  } catch (const std::exception& e) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
    return -1;
  }
}

void release_waiting_reads();

// Asks the web process of `view` to answer once it has taken in everything
// sent so far; without a view nobody takes the bytes any more.
void ask_web_process(WebKitWebView* view) {
  BodyFlow& flow = body_flow();
  if (flow.marked == flow.sent) return;  // asked already
  flow.marked = flow.sent;
  if (!view) {
    flow.taken = flow.sent;
    release_waiting_reads();
    return;
  }
  // No extension of the web process handles the message: it answers that
  // nothing did, in turn with the pieces of the bodies before it.
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new("vzl-body-flow", nullptr), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer mark) {
        GError* error = nullptr;
        WebKitUserMessage* answer =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (answer) g_object_unref(answer);
        g_clear_error(&error);
        BodyFlow& flow = body_flow();
        flow.taken = std::max(flow.taken, *static_cast<std::uint64_t*>(mark));
        delete static_cast<std::uint64_t*>(mark);
        release_waiting_reads();
      },
      new std::uint64_t(flow.marked));
}

void start_read(GTask* task) {
  auto* self = static_cast<BodyStream*>(g_task_get_source_object(task));
  BodyFlow& flow = body_flow();
  flow.sent += static_cast<PendingRead*>(g_task_get_task_data(task))->count;
  if (flow.sent - flow.marked >= kBodyWindow / 4) {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&self->view));
    ask_web_process(view);
    if (view) g_object_unref(view);
  }
  g_task_run_in_thread(task, [](GTask* task, gpointer source, gpointer data, GCancellable* cancellable) {
    auto* read = static_cast<PendingRead*>(data);
    GError* error = nullptr;
    const gssize got = body_stream_read(G_INPUT_STREAM(source), read->buffer, read->count, cancellable, &error);
    if (got < 0)
      g_task_return_error(task, error);
    else
      g_task_return_int(task, got);
  });
  g_object_unref(task);
}

void release_waiting_reads() {
  BodyFlow& flow = body_flow();
  while (!flow.waiting.empty() && flow.sent - flow.taken < kBodyWindow) {
    GTask* task = flow.waiting.front();
    flow.waiting.pop_front();
    if (g_task_return_error_if_cancelled(task))
      g_object_unref(task);
    else
      start_read(task);
  }
}

void body_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  g_task_set_task_data(task, new PendingRead{buffer, count}, [](gpointer p) { delete static_cast<PendingRead*>(p); });
  BodyFlow& flow = body_flow();
  if (flow.waiting.empty() && flow.sent - flow.taken < kBodyWindow) {
    start_read(task);
    return;
  }
  flow.waiting.push_back(task);
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&reinterpret_cast<BodyStream*>(stream)->view));
  ask_web_process(view);
  if (view) g_object_unref(view);
}

gssize body_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean body_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<BodyStream*>(stream);
  delete std::exchange(self->body, nullptr);  // the file goes as soon as the web view is done
  return TRUE;
}

void body_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<BodyStream*>(object);
  delete self->body;
  g_weak_ref_clear(&self->view);
  G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

void body_stream_class_init(BodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = body_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = body_stream_read;
  G_INPUT_STREAM_CLASS(klass)->read_async = body_stream_read_async;
  G_INPUT_STREAM_CLASS(klass)->read_finish = body_stream_read_finish;
  G_INPUT_STREAM_CLASS(klass)->close_fn = body_stream_close;
}

void body_stream_init(BodyStream* self) {
  self->body = nullptr;
  self->at = 0;
  g_weak_ref_init(&self->view, nullptr);
}

GInputStream* body_stream_new(sprites::Body body, WebKitWebView* view) {
  auto* stream = static_cast<BodyStream*>(g_object_new(body_stream_get_type(), nullptr));
  stream->body = new sprites::Body(std::move(body));
  g_weak_ref_set(&stream->view, view);
  return G_INPUT_STREAM(stream);
}

// The page's content-security policy: scripts only from the app's own files
// (no inline or outside script, no eval), no plugins, no <base>, no frames in
// or around it, no form posts; pictures from https and the app's own schemes.
// Inline styles stay allowed: the page sets computed styles on elements.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; "
    "frame-ancestors 'none'; form-action 'none'; img-src 'self' https: data: blob: sprite:; "
    "media-src 'self' https: sprite:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self' sprite:; worker-src 'none'; manifest-src 'none'";

// The front-end's own files, under app://localhost/.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  if (uri && path && is_app_uri(uri)) asset = find_asset(path);
  if (!asset) {
    finish(request, 404, "text/plain", {}, nullptr);
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "content-security-policy", kContentSecurityPolicy);
  finish(request, 200, asset->mime, std::move(asset->bytes), headers);
}

// Sprite requests read files and archive indexes: a few at a time, off the
// main thread, so the window keeps answering while a page of layers loads.
core::ThreadPool& sprite_readers() {
  static core::ThreadPool pool(0, 4);
  return pool;
}

void send_sprite(WebKitURISchemeRequest* request, sprites::SchemeResponse answer) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string mime;
  bool cors = false;
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) mime = value;
    if (g_ascii_strcasecmp(name.c_str(), "access-control-allow-origin") == 0) cors = true;
  }
  // The page reads a 404 across origins too, to learn that a file is missing.
  if (!cors) soup_message_headers_append(headers, "access-control-allow-origin", "*");
  const std::uint64_t length = answer.body.size();
  finish(request, answer.status, mime,
         body_stream_new(std::move(answer.body), webkit_uri_scheme_request_get_web_view(request)), length, headers);
}

// The `sprite` scheme: answered by the sprites module on a reader thread,
// sent back on the main thread.
void on_sprite_request(WebKitURISchemeRequest* request, gpointer app) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  g_object_ref(request);
  sprite_readers().spawn([request, uri = std::string(uri ? uri : ""), app] {
    auto answer = std::make_shared<sprites::SchemeResponse>();
    try {
      *answer = sprites::handle_request(*static_cast<commands::AppHandle*>(app), uri);
    } catch (...) {
    }
    on_main([request, answer] {
      send_sprite(request, std::move(*answer));
      g_object_unref(request);
    });
  });
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) return FALSE;
  // Everything else stays out of the window: a clicked link in the opener's
  // scope goes to the system's browser, anything else is dropped.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      commands::opener_allows(target)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    open_externally(target, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, [](std::string) {});
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    bool files = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (files) return true;
  }
  return false;
}

// Files dragged in from outside are refused; drags inside the page still work.
bool refuse_drop(GtkWidget* view, GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) != view && offers_files(context);
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  return uri.size() > app_origin.size() && uri.substr(0, app_origin.size()) == app_origin &&
         uri[app_origin.size()] == '/';
}

void register_schemes(WebKitWebContext* context, commands::AppHandle& app) {
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "sprite", on_sprite_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "sprite"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // No new windows, whatever asks for one.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(
      view, "drag-motion",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) -> gboolean {
        if (!refuse_drop(widget, context)) return FALSE;
        gdk_drag_status(context, GdkDragAction(0), time);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(
      view, "drag-drop",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) -> gboolean {
        if (!refuse_drop(widget, context)) return FALSE;
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
      }),
      nullptr);
}

void open_externally(const std::string& url, GtkWindow* parent, std::function<void(std::string error)> done) {
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(parent ? gtk_widget_get_display(GTK_WIDGET(parent))
                                                                          : gdk_display_get_default());
  auto* callback = new std::function<void(std::string)>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> callback(
            static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        std::string failure;
        if (!g_app_info_launch_default_for_uri_finish(result, &error))
          failure = error ? error->message : "Could not open the address.";
        g_clear_error(&error);
        (*callback)(failure);
      },
      callback);
  g_object_unref(launch);
}

}  // namespace vzl::shell
