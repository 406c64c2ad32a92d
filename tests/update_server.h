// Test-only: a certificate authority made at test time, and a fake HTTPS
// update endpoint on 127.0.0.1 that serves a scripted manifest and package.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace velmar::testing {

// A CA and a server certificate for 127.0.0.1 signed by it, made with the
// openssl tool once per test run.
struct TestCa {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  static const TestCa& get();
};

// The update client honours proxy settings from the environment; loopback
// must never go through one (child processes inherit this too).
void bypass_proxy_for_loopback();

inline constexpr const char* kUpdatePath = "/api/software/updates/crm/stable/{{target}}/{{arch}}/{{current_version}}";

class FakeUpdateServer {
 public:
  FakeUpdateServer();
  ~FakeUpdateServer();

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string endpoint() const { return origin() + kUpdatePath; }
  std::string package_url() const { return origin() + "/packages/velmar-crm.zip"; }

  // The answer to every manifest request.
  void set_manifest(int status, std::string body);
  // A manifest of `version` whose package is `package`, signed with `signature_file`.
  void announce(const std::string& version, std::string package, const std::string& signature_file);
  void set_package(std::string package);

  enum class Delivery { at_once, held, stalled };
  // held: package requests wait for release(); stalled: the headers and a
  // first byte go out, then nothing until the server stops.
  void set_delivery(Delivery delivery);
  void release();
  // Waits until `n` package requests have arrived; false after 30 s.
  bool wait_for_package_requests(int n);

  std::vector<std::string> manifest_paths();
  int package_requests();

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int manifest_status_ = 204;
  std::string manifest_body_;
  std::string package_;
  Delivery delivery_ = Delivery::at_once;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<std::string> manifest_paths_;
  int package_requests_ = 0;
};

}  // namespace velmar::testing
