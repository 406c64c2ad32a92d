/*
 * Builds two pieces: a pair of certificate authorities made once, and an HTTPS server on a
 * loopback port the system picks. The server accepts one connection at a time on its own thread,
 * reads one request, records its bytes under a mutex and hands an Exchange to the handler. The
 * destructor raises the shared StopSignal. That ends the accept loop within one poll interval and
 * also releases any Exchange kept open by hold(). requests() copies the recorded list under the
 * same mutex the serving thread writes under.
 */
#include "fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/crypto.h"
#include "platform/https_client.h"
#include "support.h"

namespace velmar::testing {
namespace {

// libcurl's global set-up, once for the test program before any test runs,
// as the programs' entry points do.
const bool kCurlReady = (http_global_init(), true);

}  // namespace

// Both statics are made on the first call and shared by every later call. The directory is
// constructed first, so it is destroyed after the authorities made inside it. If the lambda
// throws, pki stays uninitialised and the next call tries again.
const TestPki& test_pki() {
  static TempDir dir;
  static const TestPki pki = [] {
    auto trusted = devservice::ensure_local_certificates(dir.path() / "trusted", "Velmar test CA");
    auto other = devservice::ensure_local_certificates(dir.path() / "other", "Velmar other CA");
    if (!trusted || !other) throw std::runtime_error("cannot make the test certificate authorities");
    return TestPki{*trusted, *other, read_file(trusted->ca)};
  }();
  return pki;
}

std::string Exchange::body() const {
  // Everything after the four bytes of the blank line. For example, "POST / HTTP/1.1\r\n\r\nab"
  // gives "ab". A request with no blank line gives an empty body.
  std::size_t end = request_.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request_.substr(end + 4);
}

void Exchange::write(std::string_view bytes) {
  auto* ssl = static_cast<SSL*>(ssl_);
  while (!bytes.empty()) {
    // Loops over partial writes. A failed write, such as one to a client that has gone, simply
    // stops writing so the handler can carry on.
    int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void StopSignal::raise() {
  {
    // The flag is set under the mutex, so a waiter cannot test it, miss this change and then sleep
    // through the notify.
    std::lock_guard held(mutex_);
    raised_ = true;
  }
  changed_.notify_all();
}

void StopSignal::wait(std::chrono::milliseconds limit) {
  std::unique_lock held(mutex_);
  // The predicate covers spurious wake-ups and a raise that happened before the wait began.
  changed_.wait_for(held, limit, [this] { return raised_.load(); });
}

void Exchange::hold(std::chrono::milliseconds limit) { stopping_.wait(limit); }

std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
  // The reason text is always "Status". Each extra header must end in its own "\r\n", because the
  // blank line follows directly. For example, http_response(200, "ok") ends "Content-Length:
  // 2\r\nConnection: close\r\n\r\nok".
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

ScriptedServer::ScriptedServer(const devservice::LocalCertificates& pki, Handler handler)
    : handler_(std::move(handler)) {
  // A client that hangs up before the reply is written (one that refuses an
  // oversized body) must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, pki.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, pki.key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot set up the scripted server's TLS");
  ctx_ = ctx;
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at zero, so bind picks a free one. getsockname then reads back which one it
  // was.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen");
  port_ = ntohs(address.sin_port);
  // Started last, so serve() finds ctx_, listener_ and port_ already set.
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  // The thread is stopped and joined before the listener and the context it uses are released.
  stopping_.raise();
  thread_.join();
  close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<std::string> ScriptedServer::requests() {
  std::lock_guard held(mutex_);
  return requests_;
}

namespace {

// Reads one request: the header block and a Content-Length body.
bool read_request(SSL* ssl, std::string& out) {
  char buffer[16384];
  std::size_t need = std::string::npos;
  // need stays npos until the whole header block has arrived. After that it is the block's length
  // plus Content-Length. For example, with the blank line at offset 96 and Content-Length 5, need
  // = 96 + 4 + 5 = 105.
  while (need == std::string::npos || out.size() < need) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = out.find("\r\n\r\n");
    if (need == std::string::npos && end != std::string::npos) {
      std::size_t length = 0;
      std::size_t at = out.find("Content-Length: ");
      // Only this exact spelling, found before the blank line, counts. Without it the body is
      // taken as empty.
      if (at != std::string::npos && at < end) length = std::strtoul(out.c_str() + at + 16, nullptr, 10);
      need = end + 4 + length;
    }
  }
  return true;
}

}  // namespace

void ScriptedServer::serve() {
  while (!stopping_.raised()) {
    pollfd ready{listener_, POLLIN, 0};
    // The 20 ms timeout means the stop flag is checked at least that often while no client
    // connects.
    if (poll(&ready, 1, 20) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{5, 0};
    // A five-second receive timeout keeps a client that never sends from blocking the loop for
    // good.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    std::string request;
    // If the handshake or the read fails, nothing is recorded and the handler is not called. The
    // connection is only freed.
    if (SSL_accept(ssl) == 1 && read_request(ssl, request)) {
      {
        std::lock_guard held(mutex_);
        requests_.push_back(request);
      }
      Exchange exchange(ssl, request, stopping_);
      handler_(exchange);
      SSL_shutdown(ssl);
    }
    // Clears OpenSSL's per-thread error queue so one connection's failures don't show up in the
    // next one's calls.
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
  }
}

}  // namespace velmar::testing
