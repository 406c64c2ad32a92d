// The test host's stand-in for the window's event loop: tasks posted from any
// thread run one at a time on the thread that calls run().
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmar {

class MainLoop {
 public:
  void post(std::function<void()> task);
  void run();  // until quit()
  void quit();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
};

}  // namespace velmar
