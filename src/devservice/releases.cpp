/*
 * Creates the update signing key and publishes a test release by zipping an installer, signing the
 * archive with the minisign tool and writing release.json, then reads that file back for the
 * update endpoint. publish_release needs the key files returned by ensure_signing_key.
 * release.json is replaced only after the package and its signature have been written.
 */
#include "devservice/releases.h"

#include <sys/stat.h>
#include <zip.h>

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "devservice/local_ca.h"
#include "devservice/private_file.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/semver.h"

namespace velmar::devservice {
namespace {

constexpr const char* kReleaseFile = "release.json";

Result<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("Cannot read {}", file.string()));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Formats the current UTC time as YYYY-MM-DDTHH:MM:SSZ, which is 20 characters and fits the
// 32-byte buffer.
std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A ZIP archive at `zip_path` holding `bytes` as the executable file `name`.
Status write_package(const std::filesystem::path& zip_path, const std::string& name, const std::string& bytes) {
  std::error_code ec;
  // ZIP_EXCL makes zip_open fail on an existing file, so any earlier package at this path is
  // removed first; a failed removal shows up as the open failing.
  std::filesystem::remove(zip_path, ec);
  int error = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (archive == nullptr) return fail(fmt::format("Cannot create {}", zip_path.string()));
  // With freep set to 0 the archive does not own `bytes`, and the data is read at zip_close, so
  // `bytes` must outlive that call.
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) {
    // The source is freed here only because adding it failed; once it has been added, the archive
    // owns it.
    if (source) zip_source_free(source);
    zip_discard(archive);
    return fail(fmt::format("Cannot add the installer to {}", zip_path.string()));
  }
  // The upper 16 bits of the external attributes hold the Unix mode: 0100755 is a regular file
  // with rwxr-xr-x, so the installer stays executable after unpacking.
  zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0100755u << 16);
  // zip_close is where the archive is written; when it fails the archive is still open and must be
  // discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return fail(fmt::format("Cannot write {}", zip_path.string()));
  }
  return {};
}

}  // namespace

Result<SigningKeyFiles> ensure_signing_key(const std::filesystem::path& dir) {
  TRY(ensure_private_dir(dir));
  SigningKeyFiles key{dir / "update.pub", dir / "update.key"};
  // When only one of the two files exists, both are removed so that minisign generates a matching
  // pair.
  if (std::filesystem::exists(key.public_key) && std::filesystem::exists(key.secret_key)) return key;
  std::error_code ec;
  std::filesystem::remove(key.public_key, ec);
  std::filesystem::remove(key.secret_key, ec);
  // -W: no password, so that releases can be signed without a prompt; the
  // key stays in the private folder, 0600.
  TRY(run_tool(dir, {"minisign", "-G", "-W", "-p", key.public_key.string(), "-s", key.secret_key.string()}));
  if (::chmod(key.secret_key.c_str(), 0600) != 0) return fail(os_error_text(errno));
  return key;
}

Status publish_release(const std::filesystem::path& releases_dir, const SigningKeyFiles& key, std::string_view version,
                       const std::filesystem::path& installer) {
  // These checks run before anything is written, so a bad version or installer leaves any earlier
  // release in place.
  if (!parse_semver(version)) return fail(fmt::format("{} is not a semantic version (for example 1.0.1).", version));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(installer, ec))
    return fail(fmt::format("{} is not a regular file.", installer.string()));
  std::string name = installer.filename().string();
  // The name comes from filename() and so holds no slash; backslashes and ".." are also refused
  // before the name becomes the archive entry.
  if (name.empty() || name.find('\\') != std::string::npos || name.find("..") != std::string::npos)
    return fail(fmt::format("The installer's file name {} cannot go into a package.", name));
  std::string bytes = TRY(read_whole(installer));

  TRY(ensure_private_dir(releases_dir));
  std::string package = fmt::format("velmar-crm-{}-linux-x86_64.zip", version);
  std::filesystem::path zip_path = releases_dir / package, signature_path = releases_dir / (package + ".minisig");
  TRY(write_package(zip_path, name, bytes));
  // Removing the old signature first means the file read below can only come from this signing
  // run.
  std::filesystem::remove(signature_path, ec);
  TRY(run_tool(releases_dir, {"minisign", "-S", "-s", key.secret_key.string(), "-m", zip_path.string(), "-x",
                              signature_path.string(), "-t", fmt::format("file:{}\tversion:{}", package, version)}));
  std::string signature = TRY(read_whole(signature_path));
  json release = {{"version", version},
                  {"notes", fmt::format("Local test release {} of the development service.", version)},
                  {"date", utc_now()},
                  {"file", package},
                  {"signature", base64_encode(signature)}};
  // Written through a temporary and a rename, so a reader sees either the previous release.json or
  // the new one.
  return replace_private_file(releases_dir / kReleaseFile, release.dump(2) + "\n");
}

Result<std::optional<json>> published_release(const std::filesystem::path& releases_dir) {
  std::error_code ec;
  // An error from exists() is treated the same as nothing published.
  if (!std::filesystem::exists(releases_dir / kReleaseFile, ec)) return std::optional<json>();
  std::string text = TRY(read_whole(releases_dir / kReleaseFile));
  json release = parse_within_depth(text);
  // Only an object holding version and file is accepted; notes, date and signature are not checked
  // here.
  if (!release.is_object() || !release.contains("version") || !release.contains("file"))
    return fail(fmt::format("{} is not a release file", (releases_dir / kReleaseFile).string()));
  return std::optional<json>(std::move(release));
}

}  // namespace velmar::devservice
