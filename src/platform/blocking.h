// Running work that waits on the user on the blocking pool, awaited by the
// asynchronous command that started it (which holds no lock meanwhile).
#pragma once

#include <future>
#include <memory>

#include "base/error.h"
#include "platform/thread_pool.h"

namespace velmar {

inline constexpr const char* kBlockingTaskFailed = "The dialog could not be shown.";

// Runs `fn` on `pool` and waits for its value; a task that ends by an
// exception fails with kBlockingTaskFailed.
template <class F>
auto run_blocking(ThreadPool& pool, F fn) -> Result<decltype(fn())> {
  using T = decltype(fn());
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> result = task->get_future();
  pool.post([task] { (*task)(); });
  try {
    return result.get();
  } catch (...) {
    return fail(kBlockingTaskFailed);
  }
}

}  // namespace velmar
