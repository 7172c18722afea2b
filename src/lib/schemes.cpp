#include <libsoup/soup.h>

#include <algorithm>
#include <memory>

#include "commands/permissions.hpp"
#include "core/pool.hpp"
#include "embedded.hpp"
#include "sprites/scheme.hpp"
#include "window.hpp"

namespace vzl::shell {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body,
            SoupMessageHeaders* headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!mime.empty()) webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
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
  finish(request, answer.status, mime, std::move(answer.body), headers);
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
