// The interface's files, embedded in the program as brotli streams, and the
// rules for serving them: which file a request path names, its content type,
// and the content security policy sent with every response.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar {

struct AppConfig;

struct Asset {
  std::string_view path;                  // "/index.html", "/assets/index-....js", ...
  std::span<const unsigned char> brotli;  // one complete brotli stream
  std::size_t size;                       // unpacked size in bytes
};

struct AssetTable {
  std::span<const Asset> assets;
  // "'sha256-...'" of each script's unpacked bytes, added to the script sources.
  std::span<const std::string_view> script_hashes;
};

// The table generated from the interface build. Defined only in the programs
// that show the interface (the window and the test host).
const AssetTable& embedded_assets();

// The asset that a request path names. The query and fragment are ignored,
// the leading "/" is dropped and the empty path means "index.html"; a path
// that names nothing is tried with ".html", then with "/index.html" appended,
// and at last answered with "index.html". Null only when the table has no
// "index.html".
const Asset* find_asset(const AssetTable& table, std::string_view request_path);

// The content type by file extension ("text/javascript" for scripts, which
// module loading requires; "application/octet-stream" when unknown).
std::string_view content_type(std::string_view path);

// The policy sent with every asset: default-src 'self'; img-src 'self' data:
// and Google's user-content hosts lh3-lh6; style-src 'self' 'unsafe-inline';
// connect-src 'self' and the CRM service origin (when the build has one);
// script-src 'self' with the script hashes; object-src 'none'.
std::string content_security_policy(const AppConfig& config, std::span<const std::string_view> script_hashes);

// The unpacked bytes of an asset; fails when the stream is damaged or its
// size differs from the recorded one.
Result<std::string> unpack_asset(const Asset& asset);

}  // namespace velmar
