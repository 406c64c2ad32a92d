// The signed-update facility: checks the configured endpoint for a newer
// release, downloads and verifies its package, and installs it by starting
// the installer and ending the program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "platform/minisign.h"
#include "platform/update_manifest.h"

namespace velmar {

inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";

// What an installation does to processes: the program substitutes a recorder
// for these in tests.
class UpdateProcess {
 public:
  virtual ~UpdateProcess() = default;
  // Runs `installer` in a session of its own and waits for it to end: it has
  // installed the update only when it exits with status 0.
  virtual Status run_installer(const std::filesystem::path& installer) = 0;
  // Asks the main loop to end the program; returns at once.
  virtual void end_program() = 0;
  // Ends the program and starts its own executable again.
  virtual void restart() = 0;
};

// The facility's settings beyond the configuration, and its process hooks.
struct UpdateFacility {
  UpdateProcess& process;
  std::optional<std::string> ca_file;  // tests: trust this CA instead of the system store
  long check_timeout_s = 20;
  long stall_timeout_s = 30;
  // From `slow_after_s` seconds after its first byte on, a download must
  // average at least `min_download_rate` bytes a second since that byte.
  long slow_after_s = 30;
  std::uint64_t min_download_rate = 4096;
  // The clock that rate is measured by (the stall limit is libcurl's own).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::uint64_t max_package = std::uint64_t{512} << 20;
};

// One updater, built from the "updater" section for the running version.
class Updater {
 public:
  // Fails when the endpoint is not https or the public key does not read.
  static Result<Updater> build(const UpdaterConfig& config, UpdateFacility& facility, std::string_view current_version);

  // The release newer than the running version, or none.
  Result<std::optional<UpdateRelease>> check() const;
  // The package of `release`, whole and verified against the configured key
  // and the release's version; held in memory.
  // Once `cancelled` is set (the window has closed) the transfer is abandoned.
  Result<std::string> download(const UpdateRelease& release, const std::atomic<bool>* cancelled = nullptr) const;
  // Takes the installer out of `package`, writes it to a new private
  // temporary folder, runs it to its end, removes the folder and, when it
  // exited with status 0, asks the program to end. A failure leaves the
  // program running.
  Status install(const UpdateRelease& release, std::string_view package) const;
  void restart() const;

 private:
  Updater(UpdateFacility& facility, MinisignKey key, std::string url, std::string current)
      : facility_(&facility), key_(key), url_(std::move(url)), current_(std::move(current)) {}
  UpdateFacility* facility_;
  MinisignKey key_;
  std::string url_;
  std::string current_;
};

}  // namespace velmar
