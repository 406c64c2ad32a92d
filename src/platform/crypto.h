// Hashing, encodings and random identifiers, on libsodium.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// Initialises libsodium; safe to call from any thread, any number of times.
void crypto_init();

// The 32-byte SHA-256 digest of `data`, as raw bytes.
std::string sha256(std::string_view data);
// The same digest as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view data);

// SHA-256 of bytes handed over in pieces, for data too large to hold at
// once: digest() is sha256() of all the pieces in order. Nothing is added
// after digest().
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view piece);
  std::string digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Standard base64 with padding, and base64url without padding.
std::string base64_encode(std::string_view data);
std::string base64url_encode(std::string_view data);
// Decodes standard base64 with padding; none unless all of `text` is such.
std::optional<std::string> base64_decode(std::string_view text);

// A random version-4 UUID, 36 lowercase characters in groups 8-4-4-4-12.
std::string uuid_v4();

}  // namespace velmar
