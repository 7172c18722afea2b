/*
 * Runs the blocking-work helpers on real threads and checks that results and exceptions reach the
 * caller, that a passed deadline abandons work which then sees its cancel flag, and that blocked
 * tasks do not hold up others.
 */
#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/error.hpp"

namespace vzl::core {
namespace {

TEST(Pool, BlockingWorkReturnsValuesAndErrors) {
  EXPECT_EQ(spawn_blocking([] { return 6 * 7; }).get(), 42);
  auto failing = spawn_blocking([]() -> int { throw Error("boom"); });
  EXPECT_THROW(failing.get(), Error);
}

TEST(Pool, DeadlineAbandonsSlowWorkAndRaisesItsCancelFlag) {
  auto seen = make_flag();
  auto slow = with_deadline(std::chrono::milliseconds(50), [seen](CancelFlag cancel) {
    while (!cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen->store(true);
    return 1;
  });
  EXPECT_FALSE(slow.has_value());
  // The abandoned work may notice its flag only after with_deadline has returned, so poll for up
  // to 200 × 5 ms = 1 s.
  for (int i = 0; i < 200 && !seen->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(seen->load());
  EXPECT_EQ(with_deadline(std::chrono::seconds(5), [](CancelFlag) { return 7; }), 7);
}

TEST(Pool, TaskPoolGrowsSoLongTasksDoNotStarveOthers) {
  // More simultaneously blocked tasks than cores must all make progress.
  const int n = static_cast<int>(std::thread::hardware_concurrency()) + 4;
  auto started = std::make_shared<std::atomic<int>>(0);
  auto release = make_flag();
  for (int i = 0; i < n; ++i)
    task_pool().spawn([started, release] {
      ++*started;
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  // No task ends before release is set, so the count reaches n only when n run at once; with 8
  // cores, n is 12.
  for (int i = 0; i < 2000 && started->load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(started->load(), n);
  release->store(true);
}

}  // namespace
}  // namespace vzl::core
