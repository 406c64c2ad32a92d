/*
 * Worker threads share one queue guarded by mutex_; post appends and wakes one worker, the
 * destructor sets stopping_ and wakes all.
 */
#include "platform/thread_pool.h"

namespace velmar {

ThreadPool::ThreadPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard held(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> task) {
  {
    std::lock_guard held(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock held(mutex_);
      ready_.wait(held, [this] { return stopping_ || !tasks_.empty(); });
      // Exits only when stopping_ is set and the queue is empty, so tasks queued before
      // destruction still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace velmar
