// Test-only minisign signer: throwaway key pairs made at test time, and
// signature files in the minisign format, so that fixtures never need a
// committed private key.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar::testing {

struct SigningKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key;

  static SigningKey generate();
  // The public key file's text, and its base64 as the updater setting takes it.
  std::string public_key_file() const;
  std::string setting() const;
  // A signature file over `data` ("ED": BLAKE2b-512 prehash; else legacy "Ed").
  std::string sign(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const;
};

std::string base64(std::string_view bytes);

}  // namespace velmar::testing
