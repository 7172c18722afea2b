/*
 * Checks when a transfer tracker reports and what each report holds, first through a recorder and
 * then through the app events made from the reports. Phase calls and the first bytes of a download
 * report at once, while further bytes are throttled. The counters run on within a test, so each
 * expected total depends on the calls before it.
 */
#include "engine/progress.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/install.hpp"
#include "support/recording_handle.hpp"

namespace vzl::engine::progress {
namespace {

// The callback holds this, so a Recorder must stay where it was built.
struct Recorder {
  std::vector<Transfer> got;
  Tracker tracker{[this](Transfer t) { got.push_back(std::move(t)); }};
};

TEST(Tracker, ReportsPhasesAtOnceAndThrottlesBytes) {
  Recorder r;
  EXPECT_EQ(r.tracker.snapshot().phase, "preparing");
  EXPECT_EQ(r.tracker.snapshot().attemptId.size(), 19u);
  r.tracker.remaining(10);
  EXPECT_TRUE(r.got.empty());  // remaining alone reports nothing

  r.tracker.bytes(1000);  // the first bytes report at once
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].phase, "downloading");
  EXPECT_EQ(r.got[0].transferTotal, 10u);
  r.tracker.remaining(500);
  r.tracker.phase("verifying");
  r.tracker.phase("verifying");
  // remaining is silent, so both phase calls reported, the repeated one too. The total is what has
  // arrived plus what remains: 1000 + 500 = 1500.
  ASSERT_EQ(r.got.size(), 3u);
  EXPECT_EQ(r.got[2].transferTotal, 1500u);
  r.tracker.remaining(std::nullopt);
  r.tracker.bytes(1);  // back to downloading: at once
  ASSERT_EQ(r.got.size(), 4u);
  EXPECT_EQ(r.got[3].transferTotal, std::nullopt);

  auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(1000)) {
    r.tracker.bytes(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Leaves out the four reports checked above. About a hundred calls in one second may add only
  // four or five.
  std::size_t throttled = r.got.size() - 4;
  EXPECT_GE(throttled, 4u);
  EXPECT_LE(throttled, 5u);
}

TEST(TransferTracker, EmitsTheEventWithSortedKeysAndANullTotal) {
  testing::TempDir tmp;
  testing::RecordingHandle app(tmp.path);
  auto tracker = commands::transfer_tracker(app, "g", "pc");
  // Reports although the tracker already starts in this phase, and with a null total, as remaining
  // is not set yet.
  tracker->phase("preparing");
  tracker->remaining(5);
  tracker->bytes(3);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  const std::string id = tracker->snapshot().attemptId;
  EXPECT_EQ(events[0].name, "install-transfer");
  EXPECT_EQ(json::dump(events[0].payload),
            R"({"attemptId":")" + id +
                R"(","phase":"preparing","platform":"pc","slug":"g","transferTotal":null,"transferred":0})");
  EXPECT_EQ(json::dump(events[1].payload),
            R"({"attemptId":")" + id +
                R"(","phase":"downloading","platform":"pc","slug":"g","transferTotal":5,"transferred":3})");
}

}  // namespace
}  // namespace vzl::engine::progress
