// Fakes for the CRM service client's tests: certificate authorities made at
// test time, and a scripted HTTPS server on 127.0.0.1 that records each
// request's bytes and answers with whatever bytes the test scripts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devservice/local_ca.h"

namespace velmar::testing {

// Two authorities with a server certificate each, made once per test run.
struct TestPki {
  devservice::LocalCertificates trusted;  // the one the client is told to trust
  devservice::LocalCertificates other;    // an authority the client does not trust
  std::string trusted_pem;                // trusted.ca's text
};
const TestPki& test_pki();

// Raised once, when the server stops; an exchange held open waits for it.
class StopSignal {
 public:
  void raise();
  bool raised() const { return raised_; }
  // Waits until raised or until `limit` passes.
  void wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> raised_{false};
};

// One accepted request, and the means to answer it.
class Exchange {
 public:
  Exchange(void* ssl, std::string request, StopSignal& stopping)
      : ssl_(ssl), request_(std::move(request)), stopping_(stopping) {}
  const std::string& request() const { return request_; }
  // The request's body: what follows the blank line.
  std::string body() const;
  void write(std::string_view bytes);
  // Holds the connection open without answering, until the server stops or
  // `limit` passes.
  void hold(std::chrono::milliseconds limit);

 private:
  void* ssl_;
  std::string request_;
  StopSignal& stopping_;
};

// A whole HTTP/1.1 response with a Content-Length.
std::string http_response(int status, std::string_view body, std::string_view extra_headers = "");

class ScriptedServer {
 public:
  using Handler = std::function<void(Exchange&)>;
  // Serves connections one at a time with the certificate of `pki`.
  ScriptedServer(const devservice::LocalCertificates& pki, Handler handler);
  ~ScriptedServer();
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The bytes of every request read so far.
  std::vector<std::string> requests();

 private:
  void serve();
  Handler handler_;
  void* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  StopSignal stopping_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace velmar::testing
