// A certificate authority made on this machine with the openssl tool, and a
// server certificate for 127.0.0.1 and localhost issued by it. Made at first
// use in a private folder and reused afterwards; the keys never leave it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmar::devservice {

struct LocalCertificates {
  std::filesystem::path ca;           // the authority's certificate (PEM): what clients trust
  std::filesystem::path certificate;  // the server's certificate (PEM)
  std::filesystem::path key;          // the server's private key (PEM, 0600)
};

// The certificates in `dir` (created 0700), made first when any is missing.
// `ca_name` is the authority's common name.
Result<LocalCertificates> ensure_local_certificates(const std::filesystem::path& dir, std::string_view ca_name);

// Runs the tool `args[0]` (looked up on PATH) with the rest as its arguments,
// standard input from /dev/null, its output appended to dir/TOOL.log.
Status run_tool(const std::filesystem::path& dir, std::vector<std::string> args);

}  // namespace velmar::devservice
