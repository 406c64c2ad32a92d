// The real process hooks of the update facility: the installer runs in a
// session of its own while the program waits for it, and the program ends (or
// restarts) through its main loop so that no command is cut off halfway.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

#include "base/error.h"
#include "platform/updater.h"

namespace velmar {

// The program's own executable, resolved at start-up: once an update has
// replaced the file, /proc/self/exe names the deleted one.
Result<std::filesystem::path> own_executable();

class SystemUpdateProcess final : public UpdateProcess {
 public:
  // `end_main_loop` asks the main loop to finish (callable from any thread).
  SystemUpdateProcess(std::filesystem::path executable, std::function<void()> end_main_loop)
      : executable_(std::move(executable)), end_main_loop_(std::move(end_main_loop)) {}

  // posix_spawn with the path as the only argument, in a new session, with
  // standard input and output on /dev/null, no other descriptor of this
  // program, default signal handling and an empty signal mask; then waits for
  // its exit status.
  Status run_installer(const std::filesystem::path& installer) override;
  void end_program() override { end_main_loop_(); }
  // Marks the restart and ends the main loop; the entry point, once the loop
  // has ended and the workers are joined, calls exec_self().
  void restart() override;

  bool restart_requested() const { return restart_.load(); }
  // Replaces this process with a fresh start of the executable, which inherits
  // no descriptor but the standard three; comes back only with the error.
  Status exec_self() const;

 private:
  std::filesystem::path executable_;
  std::function<void()> end_main_loop_;
  std::atomic<bool> restart_{false};
};

}  // namespace velmar
