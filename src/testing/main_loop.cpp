/*
 * Runs tasks posted from any thread one at a time, on the thread that called run().
 */
#include "testing/main_loop.h"

namespace velmar {

void MainLoop::post(std::function<void()> task) {
  {
    std::lock_guard held(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void MainLoop::quit() {
  {
    std::lock_guard held(mutex_);
    quitting_ = true;
  }
  ready_.notify_one();
}

void MainLoop::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock held(mutex_);
      ready_.wait(held, [this] { return quitting_ || !tasks_.empty(); });
      // Quitting wins over queued tasks, which are dropped.
      if (quitting_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock, so it may post further tasks.
    task();
  }
}

}  // namespace velmar
