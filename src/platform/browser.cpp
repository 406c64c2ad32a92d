#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "platform/files.h"

extern char** environ;

namespace velmar {
namespace {

class XdgOpen final : public Browser {
 public:
  Status open_url(const std::string& url) override {
    std::string program = "xdg-open";
    std::string argument = url;
    std::vector<char*> argv = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0)
      return fail(os_error_text(rc));
    // Not waited for by the caller; a detached reaper keeps it from lingering
    // as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
  }
};

}  // namespace

Browser& system_browser() {
  static XdgOpen browser;
  return browser;
}

}  // namespace velmar
