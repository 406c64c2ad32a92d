// The program's entry point: builds the application context on a thread with
// an 8 MiB stack, runs the setup step, then the window.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "app/setup.h"
#include "app/window_host.h"
#include "config/config.h"
#include "platform/crypto.h"
#include "platform/https_client.h"
#include "platform/paths.h"

namespace {

// Handed to the context thread by pointer; main reads `config` and `faulted` only after
// pthread_join returns.
struct ContextTask {
  velmar::AppConfig config;
  bool faulted = false;
};

// Catches every exception, since one escaping a thread's start routine ends the whole process.
void* build_context(void* arg) {
  auto* task = static_cast<ContextTask*>(arg);
  try {
    task->config = velmar::built_in_config();
  } catch (...) {
    task->faulted = true;
  }
  return nullptr;
}

}  // namespace

int main() {
  velmar::crypto_init();
  velmar::http_global_init();

  ContextTask task;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  // pthread_create returns its error number rather than setting errno, hence strerror(rc).
  if (int rc = pthread_create(&thread, &attr, build_context, &task); rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return velmar::kStartFailureExit;
  }
  pthread_attr_destroy(&attr);
  // Joining first makes the thread's writes to `task` visible here.
  pthread_join(thread, nullptr);
  if (task.faulted) {
    std::fprintf(stderr, "creating the generated application context panicked\n");
    return velmar::kStartFailureExit;
  }

  // With no data directory given, app_setup resolves the default one.
  auto lock = velmar::app_setup(task.config, std::nullopt, velmar::read_machine_id());
  if (!lock) {
    std::fprintf(stderr, "%s\n", velmar::start_failure_text(lock.error()).c_str());
    return velmar::kStartFailureExit;
  }

  // The workspace lock's ownership passes to the window, which runs until it closes.
  return velmar::run_window(task.config, std::move(*lock), velmar::window_test_hook());
}
