/*
 * Builds the updater from the configuration and runs its three steps: check fetches and reads the
 * manifest, download fetches the package and verifies its minisign signature, and install extracts
 * the installer, runs it from a private folder and ends the program. The endpoint URL and public
 * key are fixed once in build. Every step reaches the process hooks and transfer settings through
 * the shared UpdateFacility. That facility must therefore outlive the updater.
 */
#include "platform/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "platform/files.h"
#include "platform/update_client.h"
#include "platform/zip_package.h"

namespace velmar {
namespace {

// The manifest is small; anything larger is not ours.
constexpr std::uint64_t kMaxManifest = 1 << 20;

// write may accept only part of the buffer, so the loop writes whatever is left. It retries on
// EINTR.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the installer as "installer" (mode 0700) in a new folder that only
// this user can enter; returns the file's path.
Result<std::filesystem::path> write_private_installer(std::string_view bytes) {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(os_error_text(ec));
  std::string pattern = (temp / "velmar-crm-update-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));  // 0700
  std::filesystem::path dir = pattern;
  std::filesystem::path file = dir / "installer";
  // O_EXCL and O_NOFOLLOW make the open fail if something, a symbolic link included, already has
  // this name.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  Status written = fd < 0 ? Status(fail(os_error_text(errno))) : write_all(fd, bytes);
  // The bytes are flushed to disk before the file is closed and later executed.
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  // A close error is reported only when nothing failed earlier, so the first error is the one
  // returned.
  if (fd >= 0 && ::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (!written) {
    // On any failure the whole folder is removed, so no partial installer is left behind.
    std::filesystem::remove_all(dir, ec);
    return std::unexpected(written.error());
  }
  return file;
}

}  // namespace

Result<Updater> Updater::build(const UpdaterConfig& config, UpdateFacility& facility,
                               std::string_view current_version) {
  if (config.endpoint.rfind("https://", 0) != 0) return fail("The update endpoint must use https.");
  MinisignKey key = TRY(read_minisign_key(config.pubkey));
  // The placeholders are filled once here; every later check uses the same address.
  std::string url = fill_endpoint(config.endpoint, kUpdateTarget, kUpdateArch, current_version);
  return Updater(facility, key, std::move(url), std::string(current_version));
}

Result<std::optional<UpdateRelease>> Updater::check() const {
  // A check uses the facility's check timeout and the manifest limit. It passes zeros where a
  // download passes its stall and rate settings.
  UpdateTransfer transfer{facility_->ca_file, facility_->check_timeout_s, 0, 0, 0, kMaxManifest, "Update check failed"};
  HttpsAnswer answer = TRY(https_get(url_, transfer));
  return read_manifest(answer.status, answer.body, current_);
}

Result<std::string> Updater::download(const UpdateRelease& release, const std::atomic<bool>* cancelled) const {
  UpdateTransfer transfer{facility_->ca_file,
                          0,
                          facility_->stall_timeout_s,
                          facility_->slow_after_s,
                          facility_->min_download_rate,
                          facility_->max_package,
                          "Update download failed",
                          cancelled,
                          facility_->now};
  HttpsAnswer answer = TRY(https_get(release.url, transfer));
  if (answer.status != 200)
    return fail(fmt::format("Update download failed: the server answered with HTTP status {}.", answer.status));
  // The package is returned only after it has been verified against the key and the release's own
  // version.
  TRY(verify_minisign(key_, answer.body, release.signature, release.version));
  return std::move(answer.body);
}

Status Updater::install(const UpdateRelease&, std::string_view package) const {
  std::string installer = TRY(extract_installer(package, facility_->max_package));
  std::filesystem::path file = TRY(write_private_installer(installer));
  // The program waits for the installer, so that the restart that follows a
  // successful installation starts the new version, not the one it replaces.
  Status installed = facility_->process.run_installer(file);
  std::error_code ec;
  // The folder is removed whether or not the installer succeeded. This happens before the
  // installer's result is acted on.
  std::filesystem::remove_all(file.parent_path(), ec);
  TRY(installed);
  // Reached only when the installer exited with status 0.
  facility_->process.end_program();
  return {};
}

void Updater::restart() const { facility_->process.restart(); }

}  // namespace velmar
