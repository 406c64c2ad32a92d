/*
 * Runs the installer as a detached child and waits for its result, and restarts the program by
 * replacing the process image. run_installer gives the child its own session, /dev/null for the
 * standard streams, no other inherited descriptor and reset signal state. restart sets the restart
 * flag and then ends the main loop; the entry point reads the flag and calls exec_self once the
 * loop has returned.
 */
#include "platform/update_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/files.h"

extern char** environ;

namespace velmar {

Result<std::filesystem::path> own_executable() {
  char resolved[PATH_MAX];
  // The link is resolved into the real path so that it can still be used after /proc/self/exe has
  // come to name a deleted file.
  if (::realpath("/proc/self/exe", resolved) == nullptr) return fail(os_error_text(errno));
  return std::filesystem::path(resolved);
}

Status SystemUpdateProcess::run_installer(const std::filesystem::path& installer) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Every descriptor from 3 upward is closed in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // These signals are put back to their default action in the child, whatever this program has set
  // for them.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string path = installer.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("The installer could not be started: " + os_error_text(rc));
  int status = 0;
  // A wait that is interrupted by a signal is retried; any other error gives up.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("The installer could not be awaited: " + os_error_text(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return fail(fmt::format("The installer was ended by signal {}.", WTERMSIG(status)));
  // Reached for a nonzero exit, for example exit status 2, which gives "failed with exit status
  // 2".
  return fail(fmt::format("The installer failed with exit status {}.", WEXITSTATUS(status)));
}

void SystemUpdateProcess::restart() {
  // The flag is set before the loop is asked to end, so it is already visible when the loop
  // returns.
  restart_.store(true);
  end_main_loop_();
}

// Descriptors from 3 upward are only marked close-on-exec, not closed, so they stay usable in this
// process if execv fails. execv returns only on failure, with errno set.
Status SystemUpdateProcess::exec_self() const {
  std::string path = executable_.string();
  char* argv[] = {path.data(), nullptr};
  ::close_range(STDERR_FILENO + 1, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(path.c_str(), argv);
  return fail("The program could not be restarted: " + os_error_text(errno));
}

}  // namespace velmar
