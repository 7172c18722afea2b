#include "shell.hpp"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/token_store.hpp"
#include "build_config.hpp"
#include "commands/deep_link.hpp"
#include "commands/setup.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "drawing.hpp"
#include "embedded.hpp"
#include "update/layout.hpp"
#include "update/update.hpp"
#include "window.hpp"

namespace vzl::shell {
namespace {

constexpr const char* window_title = "VellmoraZib Launcher";
constexpr int window_width = 1380, window_height = 880;
constexpr int min_width = 1080, min_height = 720;
// A web process that ends again within this time of the last end is not
// replaced silently: the user chooses between another try and quitting.
constexpr gint64 repeated_end_us = 60 * G_USEC_PER_SEC;

// The running application: the window, its web view and the one AppState.
// Lives until the process ends, since command bodies may still run on other
// threads when the window closes.
struct Shell final : commands::AppHandle {
  Shell() : bridge(*this, state) {}

  void emit(std::string_view event, const json::Value& payload) override { bridge.emit(event, payload); }
  void focus_main() override {
    on_main([this] { present(); });
  }
  // Closes the window first, so the page's storage is written as on any
  // close, then ends the main loop; run() then starts the program again.
  void restart() override {
    on_main([this] {
      restart_requested = true;
      // Kept past the main loop, which unregisters the application.
      if (GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(application)))
        bus = G_DBUS_CONNECTION(g_object_ref(connection));
      if (window) gtk_widget_destroy(GTK_WIDGET(window));
      g_application_quit(G_APPLICATION(application));
    });
  }

  void present();
  void create_window();
  void web_process_ended(WebKitWebProcessTerminationReason reason);
  void ask_after_second_end(const char* why);
  int command_line(GApplicationCommandLine* command_line);

  GtkApplication* application = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Kept for the whole run: an automation session lives in it and may still
  // answer its driver after the window is gone.
  WebKitWebContext* context = nullptr;
  bool automation = false;
  std::atomic<bool> restart_requested{false};
  GDBusConnection* bus = nullptr;  // the instance's connection, once a restart is asked for
  gint64 web_process_end = 0;      // monotonic time of the web process's last end, 0 before any
  commands::AppState state;
  Bridge bridge;
};

// The page's process ended (a crash, or the system ended it): the page is
// loaded again, and its start-up restores the session from the cache. When it
// ends again soon after, reloading may only repeat it: the user decides.
void Shell::web_process_ended(WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                    : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "it crashed"
                                                                       : "it was ended";
  const gint64 now = g_get_monotonic_time();
  const bool again = web_process_end != 0 && now - web_process_end < repeated_end_us;
  web_process_end = now;
  g_printerr("The launcher's web process ended (%s); %s.\n", why,
             again ? "it ended twice within a minute, asking the user" : "loading the page again");
  if (!view) return;
  if (again)
    ask_after_second_end(why);
  else
    webkit_web_view_load_uri(view, entry_page);
}

void Shell::ask_after_second_end(const char* why) {
  GtkWidget* dialog =
      gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "The launcher's window stopped working again");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "The process that draws the window ended twice within a minute (%s). Load the window again, or quit the "
      "launcher and start it later. Installed games and save backups are not affected.",
      why);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Quit", GTK_RESPONSE_CLOSE, "_Load again", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* shell = static_cast<Shell*>(data);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (response == GTK_RESPONSE_ACCEPT) {
                       g_printerr("The user chose to load the launcher's window again.\n");
                       if (shell->view) webkit_web_view_load_uri(shell->view, entry_page);
                     } else {
                       g_printerr("The user chose to quit after the web process ended again.\n");
                       if (shell->window) gtk_widget_destroy(GTK_WIDGET(shell->window));
                     }
                   }),
                   this);
  gtk_widget_show_all(dialog);
#ifdef VZL_TEST_BUILD
  // Tests answer the message without a pointer: "quit" or "load".
  if (const char* answer = std::getenv("VZL_TEST_WEB_END_ANSWER")) {
    const gint response = std::string_view(answer) == "quit" ? GTK_RESPONSE_CLOSE : GTK_RESPONSE_ACCEPT;
    on_main([dialog, response] { gtk_dialog_response(GTK_DIALOG(dialog), response); });
  }
#endif
}

// Leaves the minimised state, shows the window and gives it the keyboard focus.
void Shell::present() {
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

WebKitWebContext* make_context(Shell& shell) {
  // The web view keeps its storage in the application's own folders.
  WebKitWebsiteDataManager* data = nullptr;
  try {
    std::string base = commands::files_dir(shell).string();
    const char* cache_home = g_get_user_cache_dir();
    std::string cache = std::string(cache_home ? cache_home : base.c_str()) + "/" + config::app_id;
    data = webkit_website_data_manager_new("base-data-directory", (base + "/webview").c_str(), "base-cache-directory",
                                           (cache + "/webview").c_str(), nullptr);
  } catch (const std::exception&) {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = new_web_context(data);
  g_object_unref(data);
  register_schemes(context, shell);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, window_title);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The driver works on the one existing window.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          auto* shell = static_cast<Shell*>(data);
                                          shell->present();
                                          return shell->view;
                                        }),
                                        data);
                     }),
                     &shell);
  }
  return context;
}

void Shell::create_window() {
  context = make_context(*this);
  WebKitUserContentManager* content = bridge.make_content_manager();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  set_drawing_policy(settings);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                      nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  guard_navigation(view);
  // Asked by the automation driver when its session ends. Otherwise only the
  // user closes the window: the page's window.close() does nothing.
  if (automation)
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* shell = static_cast<Shell*>(data);
                       if (shell->window) gtk_widget_destroy(GTK_WIDGET(shell->window));
                     }),
                     this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     static_cast<Shell*>(data)->web_process_ended(reason);
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->bridge.document_committed();
                   }),
                   this);

  window = GTK_WINDOW(gtk_application_window_new(application));
  gtk_window_set_title(window, window_title);
  gtk_window_set_default_size(window, window_width, window_height);
  gtk_widget_set_size_request(GTK_WIDGET(view), min_width, min_height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  std::string_view icon = window_icon_png();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.data()), icon.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr))
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  bridge.attach(view, window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* shell = static_cast<Shell*>(data);
                     shell->window = nullptr;
                     shell->view = nullptr;
                     shell->bridge.attach(nullptr, nullptr);
                   }),
                   this);
  gtk_widget_show_all(GTK_WIDGET(window));
  webkit_web_view_load_uri(view, entry_page);
}

#ifdef VZL_TEST_BUILD
// The path made absolute against the working folder; unchanged when that fails.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(path, ec);
  return ec ? path : whole.string();
}

// Test builds only: the pictures of a local service come over https with a
// certificate of its test CA, which the web view does not know. Fetch the
// service's certificate once, with the handshake checking it against that CA
// alone, and let the web view accept exactly that certificate for that host.
// The handshake runs beside the page's start, not in front of it: the first
// picture is asked for only after the page has loaded and the library has
// come from that same service.
void trust_service_certificate(WebKitWebContext* context, const std::string& root, const std::string& ca_file) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(root.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_clear_error(&error);
    return;
  }
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 443;
  g_uri_unref(uri);
  GTlsDatabase* ca = g_tls_file_database_new(ca_file.c_str(), &error);
  if (!ca) {
    g_printerr("Could not read the CA file %s: %s\n", ca_file.c_str(), error->message);
    g_clear_error(&error);
    return;
  }
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 3);
  g_socket_client_set_tls(client, TRUE);
  g_signal_connect(
      client, "event",
      G_CALLBACK(+[](GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* stream, gpointer data) {
        if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING)
          g_tls_connection_set_database(G_TLS_CONNECTION(stream), G_TLS_DATABASE(data));
      }),
      ca);
  struct Pending {
    WebKitWebContext* context;
    GTlsDatabase* ca;
    std::string host;
    std::string root;
  };
  auto* pending = new Pending{context, ca, host, root};
  g_socket_client_connect_to_host_async(
      client, host.c_str(), port, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GSocketConnection* connection = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
        if (connection) {
          GIOStream* tls = g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(connection));
          if (GTlsCertificate* certificate = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls)))
            webkit_web_context_allow_tls_certificate_for_host(pending->context, certificate, pending->host.c_str());
          g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
          g_object_unref(connection);
        } else {
          g_printerr("Could not check the certificate of %s: %s\n", pending->root.c_str(), error->message);
          g_clear_error(&error);
        }
        g_object_unref(source);
        g_object_unref(pending->ca);
      },
      pending);
}
#endif

int Shell::command_line(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    if (g_utf8_validate(argv[i], -1, nullptr)) args.emplace_back(argv[i]);
  g_strfreev(argv);

  if (!g_application_command_line_get_is_remote(command_line)) {
    // This process is the instance: build the window, then the set-up step.
#ifdef VZL_TEST_BUILD
    http::TestOverride redirect;
#endif
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--automation") automation = true;
#ifdef VZL_TEST_BUILD
      // Test builds only: send service requests to a local service and trust its CA.
      if (args[i] == "--service-root" && i + 1 < args.size()) redirect.service_root = args[++i];
      // A relative path names a file of the folder the launcher started in.
      if (args[i] == "--ca-file" && i + 1 < args.size()) redirect.ca_file = absolute_path(args[++i]);
      if (args[i] == "--update-key" && i + 1 < args.size()) update::set_test_key(args[++i]);
#endif
    }
#ifdef VZL_TEST_BUILD
    http::set_test_override(redirect);
#endif
    // Read while the window and its page start: the page asks for it first.
    auth::load_token_early();
    if (!window) create_window();
#ifdef VZL_TEST_BUILD
    if (!redirect.service_root.empty() && !redirect.ca_file.empty())
      trust_service_certificate(context, redirect.service_root, redirect.ca_file);
#endif
    commands::set_up(*this);
    return 0;
  }
  // A second launch: hand its links to the deep-link listener, or only bring
  // the window forward.
  if (auto links = commands::deep_link_payload(args))
    commands::on_deep_link(*this, *links);
  else
    commands::on_second_instance(*this);
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  // Worker threads share two heaps: one each (glibc's default, up to eight per
  // core) leaves megabytes of freed memory spread over heaps that rarely shrink.
  // Set here and not in the environment, so the games started inherit nothing.
  mallopt(M_ARENA_MAX, 2);
  const std::filesystem::path program = core::running_program();
  auto* shell = new Shell();  // never freed: see Shell
  g_set_application_name(window_title);
  shell->application = gtk_application_new(config::app_id, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(shell->application, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
                     return static_cast<Shell*>(data)->command_line(command_line);
                   }),
                   shell);
  int status = g_application_run(G_APPLICATION(shell->application), argc, argv);
  if (shell->restart_requested && !program.empty()) {
    // Give up the instance's bus name before the new program asks for it.
    g_object_unref(shell->application);
    if (shell->bus) {
      g_dbus_connection_close_sync(shell->bus, nullptr, nullptr);
      g_object_unref(shell->bus);
    }
    // Resolved now, after an update switched the version that starts.
    const std::filesystem::path next = update::restart_program(program);
    execv(next.c_str(), argv);
    g_printerr("Could not restart the launcher: %s\n", g_strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace vzl::shell
