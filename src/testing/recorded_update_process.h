// Process hooks of the update facility for the test host and in-process
// harnesses: they record what an installation would do instead of doing it.
#pragma once

#include <filesystem>
#include <mutex>

#include "base/json.h"
#include "platform/updater.h"

namespace velmar {

class RecordedUpdateProcess final : public UpdateProcess {
 public:
  // Records the installer's SHA-256, size and the modes of the file and its
  // folder, and answers that it installed; nothing runs it.
  Status run_installer(const std::filesystem::path& installer) override;
  void end_program() override;
  void restart() override;

  // {"started": [{"sha256", "size", "folder_mode", "file_mode"}, ...],
  //  "end_requests": N, "restart_requests": N}
  json report();

 private:
  std::mutex mutex_;
  json started_ = json::array();
  int end_requests_ = 0;
  int restart_requests_ = 0;
};

}  // namespace velmar
