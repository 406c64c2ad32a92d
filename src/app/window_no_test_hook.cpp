// The program itself carries no test hook.
#include "app/window_host.h"

namespace velmar {

WindowTestHook* window_test_hook() { return nullptr; }

}  // namespace velmar
