#include "core/pool.hpp"

#include <algorithm>
#include <thread>

namespace vzl::core {

ThreadPool::ThreadPool(std::size_t keep_threads, std::size_t max_threads)
    : keep_(keep_threads), max_(std::max<std::size_t>(1, max_threads)) {}

void ThreadPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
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

ThreadPool& task_pool() {
  static auto* pool = new ThreadPool(std::max(2u, std::thread::hardware_concurrency()), 256);
  return *pool;
}

ThreadPool& blocking_pool() {
  static auto* pool = new ThreadPool(0, 512);
  return *pool;
}

}  // namespace vzl::core
