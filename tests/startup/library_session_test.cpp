/*
 * Drives the load_library_session command against the fake service and checks three results
 * together: the reply, the snapshot on disk and the shared offline flag. A live load writes a
 * snapshot, which later answers when the service fails or is too slow; a refused token removes it.
 * Faults are queued before a load to shape the service's next answers. Tests of a session change
 * run a second thread that waits for the request to arrive and then alters the token while the
 * load is in flight.
 */
#include "startup/library_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/files.hpp"
#include "library_cache/library_cache.hpp"
#include "support/service_test.hpp"

namespace vzl::startup {
namespace {

namespace fs = std::filesystem;

const char* kNoSnapshot =
    "error Connection unavailable and no saved library for this platform. Connect once, then try again.";

struct LibrarySessionTest : testing::ServiceTest {
  std::string token;
  // Computed here independently of the command, so has_snapshot and the existence checks look at
  // the real folder on disk.
  fs::path root = tmp.path / "data" / "library-cache";

  // Also called in the middle of a test to bring the service back after unreachable(), so it has
  // to work more than once on one fixture.
  void SetUp() override {
    ServiceTest::SetUp();
    token = sign_in();
    // Optional fields are left out on purpose: "pending" has no unlocksAt and "rating" has only
    // avg. The snapshot test checks what the load fills in for them.
    set_data(R"({"me":{"userId":7,"name":"Ann","tier":5,"source":"patreon"},)"
             R"("games":[{"slug":"g","title":"G","requiredTier":5,"version":"1.0","distribution":"bundle",)"
             R"("unlocked":true,"platforms":{"pc":true,"mac":false},"versionAliases":{"v1":"1.0"},)"
             R"("pending":{"version":"2.0","unlockTier":10},"rating":{"avg":4}}],)"
             R"("calendar":[{"date":"2030-01-01","gameSlug":"g","title":"G","version":"2.0","coverUrl":"",)"
             R"("tier":10,"isForecast":false,"secondsUntil":100}]})");
  }
  commands::Reply load(const std::string& platform = "pc") {
    return testing::call(ctx, "load_library_session", R"({"platform":")" + platform + R"("})");
  }
  static std::string text(const commands::Reply& r) { return r.ok ? "ok " + json::dump(r.value) : "error " + r.error; }
  bool has_snapshot() { return library_cache::read(root, token, "pc").has_value(); }
  // Waits until the service has seen a request for `endpoint` (below the root).
  void wait_for_request(const std::string& endpoint) {
    const std::string path = "/wp-json/vzl-launcher/v1" + endpoint;
    // 500 rounds of 10 ms give about 5 seconds. Running out records a failure but still returns,
    // so the calling thread goes on and can be joined.
    for (int i = 0; i < 500; ++i) {
      for (const auto& r : requests())
        if (r.find("path")->as_string() == path) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no request for " << endpoint;
  }
  // An abandoned request winds down on its own thread; let it finish before
  // the test process ends and tears down the TLS library under it.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }
};

TEST_F(LibrarySessionTest, ArgumentsAndToken) {
  // With no token set, the platform error can only appear if the platform is checked before the
  // token. The empty request list shows that both checks come before any traffic.
  state.token.value.reset();
  EXPECT_EQ(text(load("Mac")), "error Unsupported platform");
  EXPECT_EQ(text(load("macos")), "error Unsupported platform");
  EXPECT_EQ(text(load("pc")), "error not logged in");
  EXPECT_TRUE(requests().empty());
}

TEST_F(LibrarySessionTest, LiveLoadIsCachedAndServedWhenTheServiceIsAway) {
  commands::Reply live = load();
  ASSERT_TRUE(live.ok) << live.error;
  EXPECT_EQ(live.value.find("offline")->as_bool(), false);
  EXPECT_EQ(json::dump(*live.value.find("me")), R"({"userId":7,"name":"Ann","tier":5,"source":"patreon"})");
  EXPECT_EQ(live.value.find("calendar")->as_array().size(), 1u);
  auto cached_at = json::from_value<std::uint64_t>(*live.value.find("cachedAt"));
  // As Unix seconds this bound lies in September 2020, so a zero or a time counted from boot
  // fails.
  EXPECT_GT(cached_at, 1'600'000'000u);
  EXPECT_FALSE(state.offline);

  // The snapshot on disk: generic, sorted, with nulls for absent optionals.
  auto files = std::vector<fs::path>(fs::directory_iterator(library_cache::directory(root, token, "pc")), {});
  ASSERT_EQ(files.size(), 1u);
  std::string doc = core::read_file(files[0]);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(
      doc.rfind(R"({"schema":1,"snapshot":{"cachedAt":)" + std::to_string(cached_at) + R"(,"calendar":[{"coverUrl":"")",
                0),
      0u);
  // The absent unlocksAt is stored as null, the missing counts as 0 and the average 4 as 4.0. Keys
  // are in alphabetical order, unlike in the service's data.
  EXPECT_NE(
      doc.find(
          R"("pending":{"unlockTier":10,"unlocksAt":null,"version":"2.0"},"platform":"pc","platforms":{"mac":false,"pc":true},"rating":{"avg":4.0,"ratingCount":0,"reviewCount":0},"releaseDate":null,)"),
      std::string::npos);
  EXPECT_NE(doc.find(R"("me":{"name":"Ann","source":"patreon","tier":5,"userId":7},"offline":false}})"),
            std::string::npos);

  // The cached reply must equal the first live one in everything but "offline". That includes
  // cachedAt, so serving a snapshot must not renew its time.
  auto expect_cached = [&](const char* why) {
    commands::Reply cached = load();
    ASSERT_TRUE(cached.ok) << why << ": " << cached.error;
    json::Value same = live.value;
    same.set("offline", true);
    EXPECT_EQ(json::dump(cached.value), json::dump(same)) << why;
    EXPECT_TRUE(state.offline) << why;
  };
  // A count of 1 spends the fault on a single request.
  fault(R"({"endpoint":"/library","status":503,"count":1})");
  expect_cached("library answers 503");
  // libcurl sends a request again once when a reused connection drops it
  // unanswered; drop that second try too.
  fault(R"({"endpoint":"/me","drop":true,"count":2})");
  expect_cached("connection dropped");
  unreachable();
  expect_cached("nothing listens");

  // Back online: live again and the flag clears.
  SetUp();
  commands::Reply again = load();
  ASSERT_TRUE(again.ok);
  EXPECT_FALSE(again.value.find("offline")->as_bool());
  EXPECT_FALSE(state.offline);
}

TEST_F(LibrarySessionTest, WithoutAUsableSnapshotTheServiceMustAnswer) {
  // Run with the flag preset both ways: a load that can answer neither live nor from a snapshot
  // leaves it as it was.
  state.offline = true;
  unreachable();
  EXPECT_EQ(text(load()), kNoSnapshot);
  EXPECT_TRUE(state.offline);
  state.offline = false;
  EXPECT_EQ(text(load()), kNoSnapshot);
  EXPECT_FALSE(state.offline);

  // A stored session that lacks a key is no snapshot.
  library_cache::write(
      root, token, "pc",
      json::parse(R"({"calendar":[],"games":[],"me":{"userId":1,"name":"n","tier":0},"offline":false})"));
  // The document written above has no cachedAt, and its "me" has no source.
  EXPECT_EQ(text(load()), kNoSnapshot);
}

TEST_F(LibrarySessionTest, RefusedTokenClearsTheCacheOfTheUnchangedSession) {
  ASSERT_TRUE(load().ok);
  ASSERT_TRUE(has_snapshot());

  // A 404 is neither an outage nor a refused token: the error reaches the caller although a
  // snapshot exists, and that snapshot stays.
  fault(R"({"endpoint":"/me","status":404,"count":1})");
  EXPECT_EQ(text(load()), "error HTTP status client error (404 Not Found) for url (" + service().root() + "/me)");
  EXPECT_TRUE(has_snapshot());
  EXPECT_FALSE(state.offline);

  // A pairing completes while the refused request is in flight: nothing is touched.
  fault(R"({"endpoint":"/me","status":401,"delayMs":500,"count":1})");
  // The earlier loads already asked for /me; without clearing the log, wait_for_request would
  // return at once and the token would change too early.
  service().clear_log();
  std::thread pairing([&] {
    wait_for_request("/me");
    // Token and generation change under one lock, so code holding the mutex never sees one without
    // the other.
    std::lock_guard lock(state.token.mutex);
    state.token.value = "new-token";
    state.generation.fetch_add(1);
  });
  commands::Reply refused = load();
  pairing.join();
  EXPECT_NE(refused.error.find("401"), std::string::npos);
  EXPECT_TRUE(has_snapshot());
  EXPECT_FALSE(state.offline);

  // Back to the token the snapshot was stored under. This time nothing changes the session during
  // the load, so the refusal counts.
  state.token.value = token;
  fault(R"({"endpoint":"/library","status":403,"count":1})");
  EXPECT_EQ(text(load()),
            "error HTTP status client error (403 Forbidden) for url (" + service().root() + "/library?platform=pc)");
  // The whole cache folder goes, not just the snapshot for this platform.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(state.offline);
}

TEST_F(LibrarySessionTest, ASessionChangeDuringTheLoadPublishesNothing) {
  // The delay holds the answer back for 500 ms, the window in which the other thread logs out.
  fault(R"({"endpoint":"/library","delayMs":500,"count":1})");
  std::thread logout([&] {
    wait_for_request("/library");
    std::lock_guard lock(state.token.mutex);
    state.token.value.reset();
    state.generation.fetch_add(1);
  });
  // A successful load would clear the flag, so finding it still true afterwards shows that the
  // load did not touch it.
  state.offline = true;
  EXPECT_EQ(text(load()), "error Session changed; retry.");
  logout.join();
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(state.offline);
}

TEST_F(LibrarySessionTest, SlowLibraryFallsBackToTheCacheAfterTenSeconds) {
  ASSERT_TRUE(load().ok);
  // 11 seconds is just past the ten-second limit, so the load gives up before the answer arrives.
  fault(R"({"endpoint":"/library","delayMs":11000,"count":1})");
  commands::Reply r = load();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.find("offline")->as_bool());
  EXPECT_TRUE(state.offline);
  settle();
}

TEST_F(LibrarySessionTest, SlowOrFailingCalendarLeavesItEmpty) {
  // The two faults are used up in order, one per load: the first pass meets the delay, the second
  // the 500.
  fault(R"({"endpoint":"/calendar","delayMs":3000,"count":1})");
  fault(R"({"endpoint":"/calendar","status":500,"count":1})");
  for (const char* why : {"calendar after 3 s", "calendar answers 500"}) {
    commands::Reply r = load();
    ASSERT_TRUE(r.ok) << why << ": " << r.error;
    EXPECT_EQ(json::dump(*r.value.find("calendar")), "[]") << why;
    EXPECT_FALSE(r.value.find("offline")->as_bool()) << why;
    // The load still counts as live, and the empty calendar is what gets stored.
    EXPECT_EQ(json::dump(*library_cache::read(root, token, "pc")->find("calendar")), "[]") << why;
  }
  settle();
}

TEST_F(LibrarySessionTest, AFailedSnapshotWriteStillAnswersLive) {
  fs::create_directories(root.parent_path());
  // A regular file where the cache folder belongs makes creating anything below it fail.
  std::ofstream(root) << "not a folder";
  commands::Reply r = load();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.value.find("offline")->as_bool());
  EXPECT_FALSE(state.offline);
}

}  // namespace
}  // namespace vzl::startup
