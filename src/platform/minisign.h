// Verification of minisign signatures (Ed25519) on update packages.
//
// A public key setting is the standard base64 of a whole minisign public key
// file: an "untrusted comment:" line, then the base64 of "Ed", the 8-byte key
// id and the 32-byte Ed25519 key. A signature file has four lines: an
// "untrusted comment:" line; the base64 of the algorithm ("ED": the signature
// covers the BLAKE2b-512 hash of the data; "Ed": the data itself), the key id
// and the 64-byte signature; "trusted comment: " and its text; and the base64
// of the 64-byte global signature over the signature bytes followed by the
// trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace velmar {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> public_key;
};

// Reads a public key setting; fails with a text naming the public key.
Result<MinisignKey> read_minisign_key(std::string_view setting);

// Succeeds when `signature_file` is a valid signature of `data` by `key` and
// its trusted comment names `version`: the comment is a tab-separated list of
// "name:value" fields and exactly one of them is "version:" + `version`.
// Tying the version into the signed comment keeps an older signed package from
// being offered under a newer version number. Fails with a text that contains
// "was signed for version" when the comment names another version, and "does
// not specify the version" when it names none.
Status verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature_file,
                       std::string_view version);

}  // namespace velmar
