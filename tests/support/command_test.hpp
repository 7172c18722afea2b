#pragma once
// A fixture for tests that call commands: a private data folder, a recording
// handle and one AppState.
#include <gtest/gtest.h>

#include "support/recording_handle.hpp"

namespace vzl::testing {

struct CommandTest : ::testing::Test {
  TempDir tmp;
  RecordingHandle app{tmp.path / "data"};
  commands::AppState state;
  commands::Context ctx{app, state};

  // "ok VALUE" or "error TEXT": the reply of one call through the dispatcher.
  std::string answer(std::string_view name, const std::string& args = "{}") {
    commands::Reply r = call(ctx, name, args);
    return r.ok ? "ok " + json::dump(r.value) : "error " + r.error;
  }
  std::string answer(std::string_view name, const char* args) { return answer(name, std::string(args)); }
  std::string answer(std::string_view name, const json::Value& args) { return answer(name, json::dump(args)); }
};

// Expects exactly `n` "install-progress" events of hashing, counting 1..n.
inline void expect_hashing_events(const RecordingHandle& app, const std::string& slug, std::size_t n) {
  auto events = app.events();
  ASSERT_EQ(events.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(events[i].name, "install-progress");
    EXPECT_EQ(json::dump(events[i].payload), R"({"slug":")" + slug + R"(","platform":"pc","done":)" +
                                                 std::to_string(i + 1) + R"(,"total":)" + std::to_string(n) +
                                                 R"(,"label":"Hashing"})");
  }
}

}  // namespace vzl::testing
