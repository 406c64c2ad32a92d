/*
 * Records the update facility's process hooks under one mutex instead of acting on them; report
 * returns a snapshot of the record.
 */
#include "testing/recorded_update_process.h"

#include <fstream>
#include <iterator>

#include "platform/crypto.h"

namespace velmar {

Status RecordedUpdateProcess::run_installer(const std::filesystem::path& installer) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto folder = fs::status(installer.parent_path(), ec).permissions();
  auto file = fs::status(installer, ec).permissions();
  std::ifstream in(installer, std::ios::binary);
  // An installer that cannot be opened reads as empty bytes and is still recorded.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  {
    std::lock_guard held(mutex_);
    started_.push_back({{"sha256", sha256_hex(bytes)},
                        {"size", bytes.size()},
                        {"folder_mode", static_cast<int>(folder & fs::perms::all)},
                        {"file_mode", static_cast<int>(file & fs::perms::all)}});
  }
  return {};
}

void RecordedUpdateProcess::end_program() {
  std::lock_guard held(mutex_);
  ++end_requests_;
}

void RecordedUpdateProcess::restart() {
  std::lock_guard held(mutex_);
  ++restart_requests_;
}

json RecordedUpdateProcess::report() {
  std::lock_guard held(mutex_);
  return json{{"started", started_}, {"end_requests", end_requests_}, {"restart_requests", restart_requests_}};
}

}  // namespace velmar
