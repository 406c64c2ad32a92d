// The development CRM service: the four paths the program calls, over HTTPS
// on 127.0.0.1, with users kept in a file (passwords hashed), a stand-in
// for Google's consent page that sends the browser back to the program's
// loopback listener with a code, and the update endpoint with the local test
// release published in its data folder (releases.h). For `./dev run` and the
// end-to-end tests; never part of the product.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::devservice {

// Hashing and checking of passwords. The service's own (argon2_hasher) uses
// libsodium's Argon2id; tests count or hold the checks through their own.
class PasswordHasher {
 public:
  virtual ~PasswordHasher() = default;
  // The hash in its string form, or "" when hashing cannot run.
  virtual std::string hash(std::string_view password) = 0;
  virtual bool verify(const std::string& hash, std::string_view password) = 0;
};
std::shared_ptr<PasswordHasher> argon2_hasher();

class DevService {
 public:
  // Users are kept in `data_dir`/users.json, the published release in
  // `data_dir`/releases; TLS with the given PEM files.
  DevService(std::filesystem::path data_dir, const std::filesystem::path& certificate, const std::filesystem::path& key,
             std::shared_ptr<PasswordHasher> hasher = argon2_hasher());
  ~DevService();

  // Binds 127.0.0.1:`port` (0: a port chosen by the system); the port bound.
  Result<int> bind(int port);
  // Serves until stop(); blocking.
  void listen();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmar::devservice
