// A minimal window of our own: one WebKitGTK web view with an empty page, in a
// web context of its own like the launcher's, drawn and given memory settings
// as the launcher's are, and nothing else. The start and footprint benchmarks measure it beside the launcher, driven
// the same way (with --automation, through WebKitWebDriver).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "lib/drawing.hpp"

namespace {

struct Blank {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  gtk_init(nullptr, nullptr);

  static Blank blank;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = vzl::shell::new_web_context(data);
  g_object_unref(data);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return blank.view; }),
                           nullptr);
        }),
        nullptr);
  }
  WebKitSettings* settings = webkit_settings_new();
  vzl::shell::set_drawing_policy(settings);
  blank.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  blank.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(blank.window), 1380, 880);
  gtk_container_add(GTK_CONTAINER(blank.window), GTK_WIDGET(blank.view));
  g_signal_connect(blank.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (automation)
    g_signal_connect(blank.view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_widget_destroy(blank.window); }), nullptr);
  gtk_widget_show_all(blank.window);
  webkit_web_view_load_html(blank.view, "<!doctype html><html><head><title>Blank</title></head><body></body></html>",
                            "about:blank");
  gtk_main();
  return 0;
}
