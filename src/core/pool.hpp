#pragma once
// The async runtime: a task pool for command bodies, a blocking pool for
// file-heavy work, deadlines and cancel flags. Threads are plain std::threads;
// a pool grows when every worker is busy, so a long task never starves others.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vzl::core {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

class ThreadPool {
 public:
  ThreadPool(std::size_t keep_threads, std::size_t max_threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job; a job's exception is swallowed (wrap it to report).
  void spawn(std::function<void()> job);

 private:
  void worker();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0, idle_ = 0;
  std::size_t keep_, max_;
};

// Process-wide pools; they live until the process ends.
ThreadPool& task_pool();
ThreadPool& blocking_pool();

// Runs f on the blocking pool; the future carries its result or exception.
template <class F>
auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto fut = task->get_future();
  blocking_pool().spawn([task] { (*task)(); });
  return fut;
}

// Runs f(cancel) on the blocking pool and waits at most `limit`. On time-out
// sets the cancel flag, abandons the result and answers no value.
template <class F>
auto with_deadline(std::chrono::milliseconds limit, F f) -> std::optional<std::invoke_result_t<F, CancelFlag>> {
  auto cancel = make_flag();
  auto fut = spawn_blocking([f = std::move(f), cancel]() mutable { return f(cancel); });
  if (fut.wait_for(limit) != std::future_status::ready) {
    cancel->store(true);
    return std::nullopt;
  }
  return fut.get();
}

// How many threads CPU-bound work of one call may use: the core count.
std::size_t core_count();

// Calls fn(i) for every index of `order`, claimed in that order by up to
// `workers` threads at once (the calling thread among them), and returns once
// every call has ended. After fn(i) has thrown, no call for an index above i
// starts; every call for a lower index still runs, and the exception of the
// lowest failing index is rethrown, so the error is the one a loop over the
// indices in increasing order would meet first.
void parallel_for(std::span<const std::size_t> order, std::size_t workers, const std::function<void(std::size_t)>& fn);

// The indices 0..n-1 by `weight` descending, ties in index order: starting
// the largest pieces of work first keeps one of them from running alone at
// the end.
template <class Weight>
std::vector<std::size_t> largest_first(std::size_t n, Weight weight) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight(a) > weight(b); });
  return order;
}

}  // namespace vzl::core
