#include "app/app.h"

namespace velmar {

// The pools are members after the platform and the context, which only keep
// references to them: both are complete before the first command can run.
App::App(AppConfig config, std::unique_ptr<WorkspaceLock> lock, FrontEnd front_end, PoolSizes pools)
    : config_(std::move(config)),
      lock_(std::move(lock)),
      platform_{blocking_, front_end.dialogs, front_end.updates},
      context_{*lock_, config_, workers_, platform_},
      workers_(pools.workers),
      blocking_(pools.blocking) {
  platform_.closing = front_end.closing;
}

}  // namespace velmar
