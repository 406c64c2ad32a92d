/*
 * Wraps libsodium for SHA-256 (whole or in pieces), base64 and random UUIDs, converting between
 * std::string bytes and the unsigned char buffers libsodium takes; to_hex gives the hexadecimal
 * forms.
 */
#include "platform/crypto.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "base/text.h"

namespace velmar {

// sodium_init answers 1 when libsodium is already initialised, so only a negative answer is a
// failure.
void crypto_init() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string sha256(std::string_view data) {
  Sha256 hash;
  hash.add(data);
  return hash.digest();
}

// Defined here so that the header needs no libsodium include.
struct Sha256::State {
  crypto_hash_sha256_state sodium;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  crypto_init();
  crypto_hash_sha256_init(&state_->sodium);
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view piece) {
  crypto_hash_sha256_update(&state_->sodium, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

std::string Sha256::digest() {
  std::array<unsigned char, crypto_hash_sha256_BYTES> out;
  crypto_hash_sha256_final(&state_->sodium, out.data());
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

namespace {
std::string encode(std::string_view data, int variant) {
  // The length libsodium reports counts a terminating NUL: 3 bytes give 4 characters plus 1.
  std::string out(sodium_base64_encoded_len(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), variant);
  out.resize(out.size() - 1);  // drop the terminating NUL
  return out;
}
}  // namespace

std::string base64_encode(std::string_view data) { return encode(data, sodium_base64_VARIANT_ORIGINAL); }

std::string base64url_encode(std::string_view data) { return encode(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

std::optional<std::string> base64_decode(std::string_view text) {
  crypto_init();
  // Room for every full group of four characters plus one spare group: 8 characters give 9 bytes,
  // of which length keeps at most 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // A decode that stopped before the end of text is refused, as is one that failed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string uuid_v4() {
  crypto_init();
  std::array<unsigned char, 16> b;
  randombytes_buf(b.data(), b.size());
  // Version 4 goes in the top nibble of byte 6 and variant bits 10 in byte 8, so the third group
  // starts with 4 and the fourth with 8, 9, a or b.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string hex = to_hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace velmar
