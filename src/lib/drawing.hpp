#pragma once
// How the window's web view draws its page; the benchmarks' reference window
// draws the same way.
#include <webkit2/webkit2.h>

namespace vzl::shell {

// Painted without compositing, into one backing store. Composited (with no GPU,
// as on most machines, through the software GL renderer), the web process keeps
// a compositor, painting threads with their own heaps and window-sized frame
// buffers: over 200 MiB more with a large library, and more CPU for every frame.
inline void set_drawing_policy(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace vzl::shell
