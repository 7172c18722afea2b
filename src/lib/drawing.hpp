#pragma once
// How the window's web view draws its page and gives memory back; the
// benchmarks' reference window is made the same way.
#include <webkit2/webkit2.h>

namespace vzl::shell {

// Painted without compositing, into one backing store. Composited (with no GPU,
// as on most machines, through the software GL renderer), the web process keeps
// a compositor, painting threads with their own heaps and window-sized frame
// buffers: over 200 MiB more with a large library, and more CPU for every frame.
inline void set_drawing_policy(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// The web process looks at its memory every few seconds and, above a quarter
// of a 200 MB budget, drops what no page shows any more (pictures of a view
// left behind, unused fonts and styles) and hands free heap back to the
// system; only well above what a large library needs does it also drop the
// decoded pictures on screen. WebKit's defaults look every 30 s and start at
// 1 GB, so a view left behind keeps its pictures for as long as the window is
// open. The web process is never ended for its memory.
inline WebKitMemoryPressureSettings* memory_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, 200);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.25);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.9);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 5);
  return settings;
}

// A web context with the window's memory settings around `data`.
inline WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* memory = memory_settings();
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

}  // namespace vzl::shell
