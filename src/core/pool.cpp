/*
 * Runs queued jobs on detached threads started on demand, and spreads indexed loops over threads
 * it joins itself. A spawned job waits in a queue until a worker takes it; one mutex guards the
 * queue and both thread counts. The two shared pools differ in how many idle threads they keep and
 * how many they may start.
 */
#include "core/pool.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace vzl::core {

ThreadPool::ThreadPool(std::size_t keep_threads, std::size_t max_threads)
    : keep_(keep_threads), max_(std::max<std::size_t>(1, max_threads)) {}

void ThreadPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A notified worker counts as idle until it wakes, so idle workers are weighed against the whole
  // queue: with one idle and two jobs, 1 >= 2 fails and a thread is added.
  if (idle_ >= jobs_.size() || threads_ >= max_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker(); }).detach();
}

void ThreadPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = wake_.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs_.empty(); });
    --idle_;
    if (!got) {
      if (threads_ > keep_) {
        // Counted out under the lock, so spawn cannot rely on a worker that is leaving.
        --threads_;
        return;
      }
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    lock.lock();
  }
}

std::size_t core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

void parallel_for(std::span<const std::size_t> order, std::size_t workers, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  // The lowest index whose call has thrown; no call above it starts.
  std::atomic<std::size_t> limit{std::numeric_limits<std::size_t>::max()};
  std::mutex failed_mutex;
  std::exception_ptr failed;
  auto work = [&] {
    for (;;) {
      const std::size_t at = next.fetch_add(1);
      if (at >= order.size()) return;
      const std::size_t i = order[at];
      if (i > limit.load()) continue;
      try {
        fn(i);
      } catch (...) {
        std::lock_guard lock(failed_mutex);
        // Compared again under the mutex, as failures can race: if 5 fails and then 2, the limit
        // drops to 2 and its exception replaces the first.
        if (i < limit.load()) {
          limit.store(i);
          failed = std::current_exception();
        }
      }
    }
  };
  // The calling thread is a worker too: 8 workers for 3 indices give 2 helpers, and an empty order
  // gives 0.
  const std::size_t helpers = std::min(std::max<std::size_t>(workers, 1), order.size()) - (order.empty() ? 0 : 1);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  try {
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones started and this one do the work.
  }
  work();
  for (auto& t : threads) t.join();
  if (failed) std::rethrow_exception(failed);
}

ThreadPool& task_pool() {
  // Never deleted, because detached workers may still use it while the process exits.
  static auto* pool = new ThreadPool(std::max(2u, std::thread::hardware_concurrency()), 256);
  return *pool;
}

ThreadPool& blocking_pool() {
  static auto* pool = new ThreadPool(0, 512);
  return *pool;
}

}  // namespace vzl::core
