/*
 * Checks minisign public keys and signatures with libsodium. read_minisign_key base64-decodes the
 * setting, takes its second line and splits the decoded 42 bytes into key id and Ed25519 key.
 * verify_minisign parses the four-line signature file and checks the signature over the data, or
 * over its BLAKE2b hash for "ED". It then checks the global signature over signature plus trusted
 * comment, and only after that accepts the version named in that comment.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <fmt/format.h>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace velmar {
namespace {

constexpr const char* kBadKey = "The update public key is not a valid minisign public key.";
constexpr const char* kBadSignature = "The update signature is not in the minisign format.";
constexpr const char* kWrongKey = "The update was signed with another key than the configured one.";
constexpr const char* kInvalid = "The update package signature is invalid.";
constexpr const char* kBadComment = "The trusted comment of the update signature is invalid.";

// Splits into lines at "\n", dropping one "\r" before it; a final line break
// is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\nb\n" gives "a" and "b"; the trailing break adds no empty line because the loop
  // ends once the text is empty, but "a\n\nb" keeps its empty middle line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<MinisignKey> read_minisign_key(std::string_view setting) {
  crypto_init();
  auto file = base64_decode(setting);
  if (!file) return fail(kBadKey);
  auto lines = lines_of(*file);
  // The two-line count is strict: any extra line, even a blank one, rejects the key.
  if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:")) return fail(kBadKey);
  auto raw = base64_decode(lines[1]);
  // 42 bytes are the two algorithm bytes, the 8-byte id and the 32-byte key; the size check runs
  // first so the prefix compare never reads short data.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail(kBadKey);
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Status verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature_file,
                       std::string_view version) {
  crypto_init();
  auto lines = lines_of(signature_file);
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:")) return fail(kBadSignature);
  auto sig = base64_decode(lines[1]);
  // 74 bytes: two algorithm bytes, the 8-byte key id and the 64-byte signature at offset 10.
  if (!sig || sig->size() != 74) return fail(kBadSignature);
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return fail(kBadSignature);
  // A differing key id is reported apart from a bad signature, before any cryptographic check.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return fail(kWrongKey);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  std::string prehashed;
  std::string_view signed_bytes = data;
  if (algorithm == "ED") {
    // The prehash is the 64-byte BLAKE2b digest, computed with no key.
    prehashed.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(prehashed.data()), prehashed.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    signed_bytes = prehashed;
  }
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                  signed_bytes.size(), key.public_key.data()) != 0)
    return fail(kInvalid);

  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!starts_with(lines[2], kTrusted)) return fail(kBadSignature);
  std::string_view comment = lines[2].substr(kTrusted.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail(kBadSignature);
  // The global signature covers the 64 signature bytes followed by the comment text exactly as it
  // stands after the prefix, so any edit to the comment fails here.
  std::string covered(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  covered.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.public_key.data()) != 0)
    return fail(kBadComment);

  // The signed version, only now that the comment is known to be authentic.
  std::optional<std::string_view> signed_version;
  for (std::string_view rest = comment;;) {
    // Example: "timestamp:1\tversion:2.1.0" yields the fields "timestamp:1" and "version:2.1.0";
    // the value "2.1.0" must equal `version` byte for byte, with no semantic-version normalising.
    auto tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (starts_with(field, "version:")) {
      // A repeated version field is refused rather than letting either copy win.
      if (signed_version) return fail("The update signature names more than one version.");
      signed_version = field.substr(8);
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!signed_version) return fail("The update signature does not specify the version.");
  if (*signed_version != version)
    return fail(fmt::format("The update package was signed for version {}, not {}.", *signed_version, version));
  return {};
}

}  // namespace velmar
