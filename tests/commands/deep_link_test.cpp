/*
 * Covers which launch arguments count as links, what a delivered list of links sets off, and which
 * addresses may be opened outside the application. The delivery tests run on a handle that records
 * events and counts focus requests, so both effects can be compared.
 */
#include "commands/deep_link.hpp"

#include <gtest/gtest.h>

#include "commands/permissions.hpp"
#include "support/recording_handle.hpp"

namespace vzl::commands {
namespace {

struct FocusCountingHandle : testing::RecordingHandle {
  using RecordingHandle::RecordingHandle;
  void focus_main() override { ++focused; }
  int focused = 0;
};

// The scheme matches in any case, needs no slashes after its colon and must begin the argument.
// Links are passed on unchanged and in order; without one there is no payload at all.
TEST(DeepLink, OnlyLinksOfTheApplicationSchemeCount) {
  EXPECT_EQ(deep_link_payload({"vellmorazib://paired"}), R"(["vellmorazib://paired"])");
  EXPECT_EQ(deep_link_payload({"--flag", "VellmoraZib:paired?x=1", "game.sav", "vellmorazib://a"}),
            R"(["VellmoraZib:paired?x=1","vellmorazib://a"])");
  for (const char* arg : {"vellmorazib", "vellmorazibx://a", "xvellmorazib://a", "https://vellmorazib.com/",
                          "vellmorazib://a b", "/home/u/vellmorazib:a", ""})
    EXPECT_FALSE(is_deep_link(arg)) << arg;
  EXPECT_EQ(deep_link_payload({"file.txt", "--automation"}), std::nullopt);
  EXPECT_EQ(deep_link_payload({}), std::nullopt);
}

TEST(DeepLink, OneEventPerDeliveryOfAnArrayOfUrls) {
  testing::TempDir tmp;
  // A payload counts only as an array whose elements are all URLs, so one null or plain text
  // rejects the whole list. Several links still make one event, and so does an empty array.
  struct Case {
    const char* payload;
    int events;
  } cases[] = {
      {R"(["vellmorazib://paired"])", 1},
      {R"(["vellmorazib://a","vellmorazib://b","https://x.test/"])", 1},
      {"[]", 1},
      {"vellmorazib://paired", 0},
      {"", 0},
      {R"({"url":"vellmorazib://a"})", 0},
      {"[1]", 0},
      {R"(["not a url"])", 0},
      {R"(["vellmorazib://a",null])", 0},
  };
  for (const auto& c : cases) {
    // A new handle for each row starts both counts at zero.
    FocusCountingHandle app(tmp.path);
    on_deep_link(app, c.payload);
    auto events = app.events();
    ASSERT_EQ(static_cast<int>(events.size()), c.events) << c.payload;
    // The same number serves for both: a rejected payload must not bring the window forward
    // either.
    EXPECT_EQ(app.focused, c.events) << c.payload;
    for (const auto& e : events) {
      EXPECT_EQ(e.name, "pair-deep-link");
      EXPECT_TRUE(e.payload.is_null());
    }
  }
}

TEST(DeepLink, SecondLaunchOnlyFocuses) {
  testing::TempDir tmp;
  FocusCountingHandle app(tmp.path);
  on_second_instance(app);
  EXPECT_EQ(app.focused, 1);
  EXPECT_TRUE(app.events().empty());
}

// Schemes match in any case. Web addresses need "//" and a host, while "mailto:" and "tel:" do
// without. White space, even at either end, is refused.
TEST(Permissions, OpenerScope) {
  for (const char* url : {"https://example.com/", "http://example.com", "HTTPS://Example.com/a?b#c", "mailto:a@b.test",
                          "tel:+15551234", "MAILTO:a@b.test"})
    EXPECT_TRUE(opener_allows(url)) << url;
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "https:example.com", "https://",
        "https:///etc/passwd", "http:\\\\host", "vellmorazib://paired", "app://localhost/", " https://example.com/",
        "https://exa mple.com/", "https://example.com/\n", "example.com", ""})
    EXPECT_FALSE(opener_allows(url)) << url;
  EXPECT_EQ(opener_refusal("file:///x"), "Not allowed to open url file:///x");
}

}  // namespace
}  // namespace vzl::commands
