/*
 * Resolves a request path to an embedded asset by trying candidate keys against the table in a
 * fixed order, maps a path's extension to a content type, builds the policy text from the
 * configuration and the script hashes, and unpacks an asset's brotli stream into a buffer of its
 * recorded size.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include "config/config.h"

namespace velmar {
namespace {

const Asset* lookup(const AssetTable& table, std::string_view key) {
  for (const Asset& asset : table.assets) {
    // Table paths keep their leading "/" and keys do not, so "/app.js" matches the key "app.js";
    // the first match in table order wins.
    if (asset.path.size() == key.size() + 1 && asset.path.substr(1) == key) return &asset;
  }
  return nullptr;
}

}  // namespace

const Asset* find_asset(const AssetTable& table, std::string_view request_path) {
  // With neither "?" nor "#" present, find_first_of gives npos and the whole path is kept;
  // "/a?x#y" becomes "/a".
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string key = path.empty() ? "index.html" : std::string(path);
  if (const Asset* found = lookup(table, key)) return found;
  if (const Asset* found = lookup(table, key + ".html")) return found;
  if (const Asset* found = lookup(table, key + "/index.html")) return found;
  // Every path that matches nothing is answered with the index page.
  return lookup(table, "index.html");
}

std::string_view content_type(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The first extension that ends the path wins, and the comparison is case-sensitive, so
  // "logo.PNG" gets "application/octet-stream".
  for (const Type& type : kTypes) {
    if (path.ends_with(type.extension)) return type.type;
  }
  return "application/octet-stream";
}

std::string content_security_policy(const AppConfig& config, std::span<const std::string_view> script_hashes) {
  std::string policy =
      "default-src 'self'; img-src 'self' data: https://lh3.googleusercontent.com "
      "https://lh4.googleusercontent.com https://lh5.googleusercontent.com https://lh6.googleusercontent.com; "
      "style-src 'self' 'unsafe-inline'; connect-src 'self'";
  if (!config.crm_service_origin.empty()) policy += " " + config.crm_service_origin;
  policy += "; script-src 'self'";
  for (std::string_view hash : script_hashes) {
    // Empty hashes are skipped so that they add no stray spaces.
    if (!hash.empty()) policy += " " + std::string(hash);
  }
  return policy + "; object-src 'none'";
}

Result<std::string> unpack_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  size_t size = out.size();
  // An empty asset with no stream returns at once, without calling the decoder.
  if (asset.size == 0 && asset.brotli.empty()) return out;
  auto status =
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, reinterpret_cast<uint8_t*>(out.data()));
  // The decoder sets `size` to the bytes written and fails when they would overrun the buffer, and
  // a shorter result fails the size check.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return fail("The embedded asset " + std::string(asset.path) + " is damaged.");
  }
  return out;
}

}  // namespace velmar
