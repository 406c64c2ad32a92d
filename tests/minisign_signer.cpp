/*
 * Builds minisign key files and signature files with libsodium, so tests can sign their own data.
 * generate() initialises libsodium and fills the random key id and the Ed25519 key pair.
 * public_key_file(), setting() and sign() then read those fields, so generate() comes before them.
 * Every binary field goes through base64(), which uses the padded original alphabet.
 */
#include "minisign_signer.h"

#include <cstring>

namespace velmar::testing {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the NUL terminator that sodium_bin2base64 writes, and strlen cuts
  // the string back to the characters before it.
  out.resize(std::strlen(out.c_str()));
  return out;
}

namespace {
std::string bytes_of(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
}  // namespace

SigningKey SigningKey::generate() {
  if (sodium_init() < 0) std::abort();
  SigningKey key;
  randombytes_buf(key.key_id.data(), key.key_id.size());
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  return key;
}

std::string SigningKey::public_key_file() const {
  // The Ed tag, the 8-byte id and the 32-byte key make 42 bytes, which encode to 56 base64
  // characters.
  std::string raw = "Ed" + bytes_of(key_id.data(), key_id.size()) + bytes_of(public_key.data(), public_key.size());
  return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
}

std::string SigningKey::setting() const { return base64(public_key_file()); }

std::string SigningKey::sign(std::string_view data, std::string_view trusted_comment, bool prehashed) const {
  std::string message(data);
  // Prehashed mode signs the unkeyed 64-byte BLAKE2b digest of the data instead of the data
  // itself.
  if (prehashed) {
    message.assign(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key.data());
  // The global signature covers the first signature plus the trusted comment, so any edit to the
  // comment breaks it.
  std::string covered = bytes_of(signature, sizeof signature) + std::string(trusted_comment);
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                       secret_key.data());
  // The signature line holds the ED or Ed tag, the id and the 64-byte signature: 2 + 8 + 64 = 74
  // bytes.
  std::string line2 = std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id.data(), key_id.size()) +
                      bytes_of(signature, sizeof signature);
  return "untrusted comment: signature from minisign secret key\n" + base64(line2) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(bytes_of(global, sizeof global)) + "\n";
}

}  // namespace velmar::testing
