// Local test releases of the development service: a minisign key pair made
// at first use beside its certificate authority, and a release published by
// hand (the installer zipped and signed with that key) that the service's
// update endpoint then announces.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace velmar::devservice {

struct SigningKeyFiles {
  std::filesystem::path public_key;  // minisign public key file: what the program is built with
  std::filesystem::path secret_key;  // unencrypted minisign secret key (0600)
};

// The key pair in `dir` (the service's private TLS folder), made with the
// minisign tool when either file is missing.
Result<SigningKeyFiles> ensure_signing_key(const std::filesystem::path& dir);

// Publishes `installer` as release `version` (a semantic version) for linux
// x86_64 in `releases_dir`: the package is a ZIP archive holding the
// installer under its own file name, signed with `key` and a trusted comment
// carrying "version:VERSION". Replaces any release published before.
Status publish_release(const std::filesystem::path& releases_dir, const SigningKeyFiles& key, std::string_view version,
                       const std::filesystem::path& installer);

// The published release: {"version", "notes", "date", "file", "signature"}
// ("file" the package's name in `releases_dir`, "signature" the standard
// base64 of its signature file); none when nothing is published.
Result<std::optional<json>> published_release(const std::filesystem::path& releases_dir);

}  // namespace velmar::devservice
