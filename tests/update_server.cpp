/*
 * Creates a throwaway certificate authority and server certificate with the openssl command, once
 * per process, and runs an HTTPS server on a loopback port that answers manifest and package
 * requests from state the test sets. All scripted state sits behind one mutex: the manifest, the
 * package bytes, the delivery mode, the release flag, the request log and the counter. One
 * condition variable wakes handler threads waiting for release or shutdown, and test threads
 * waiting for package requests. The constructor registers both routes, binds, then listens on its
 * own thread. The destructor sets stopping_ and wakes waiters before stopping the server and
 * joining, so a held or stalled handler can finish.
 */
#include "update_server.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "base/json.h"
#include "minisign_signer.h"

namespace velmar::testing {

// Both statics are set up on the first call, so later calls return the same paths and the files
// stay for the whole run; if the script throws, ca stays uninitialised and the next call runs the
// script again.
const TestCa& TestCa::get() {
  static TempDir dir;
  static const TestCa ca = [] {
    auto at = [](const char* name) { return dir.path() / name; };
    // Each path is single-quoted for the shell, so a temp directory with spaces still works.
    auto q = [&](const char* name) { return "'" + at(name).string() + "'"; };
    {
      // The inner block closes the stream, so the extension file is flushed before openssl reads
      // it.
      std::ofstream(at("server.ext")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                         "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    }
    // Every key is a fresh P-256 key written without a passphrase (-nodes), so the server can load
    // it unattended.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Three commands joined by && make a self-signed CA, a request for the server key, and the
    // CA's signature on that request with server.ext; any failing step stops the ones after it.
    std::string script = "openssl req -x509" + key + " -keyout " + q("ca.key") + " -out " + q("ca.pem") +
                         " -days 2 -subj '/CN=Velmar Test CA' -addext basicConstraints=critical,CA:TRUE"
                         " -addext keyUsage=critical,keyCertSign,cRLSign && "
                         "openssl req" +
                         key + " -keyout " + q("server.key") + " -out " + q("server.csr") +
                         " -subj /CN=127.0.0.1 && "
                         "openssl x509 -req -in " +
                         q("server.csr") + " -CA " + q("ca.pem") + " -CAkey " + q("ca.key") +
                         " -set_serial 2 -days 2 -out " + q("server.pem") + " -extfile " + q("server.ext");
    // Output is discarded; only the subshell's exit status is checked, and any nonzero status
    // throws.
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("openssl could not make the test CA");
    return TestCa{at("ca.pem"), at("server.pem"), at("server.key")};
  }();
  return ca;
}

void bypass_proxy_for_loopback() {
  std::string no_proxy = std::getenv("no_proxy") ? std::getenv("no_proxy") : "";
  if (no_proxy.find("127.0.0.1") == std::string::npos)
    ::setenv("no_proxy", (no_proxy.empty() ? "127.0.0.1" : no_proxy + ",127.0.0.1").c_str(), 1);
}

FakeUpdateServer::FakeUpdateServer() : server_(TestCa::get().cert_file.c_str(), TestCa::get().key_file.c_str()) {
  bypass_proxy_for_loopback();
  if (!server_.is_valid()) throw std::runtime_error("the fake update server could not load its certificate");
  // Any path under this prefix matches and is logged, so tests can see what the client filled into
  // kUpdatePath; the reply is the status from set_manifest, and a body is sent for every status
  // but 204, the initial one.
  server_.Get(R"(/api/software/updates/crm/stable/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard held(mutex_);
    manifest_paths_.push_back(req.path);
    res.status = manifest_status_;
    if (manifest_status_ != 204) res.set_content(manifest_body_, "application/json");
  });
  server_.Get("/packages/velmar-crm.zip", [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock held(mutex_);
    // The count and the notification come before any wait, so wait_for_package_requests sees a
    // request even while it is held.
    ++package_requests_;
    changed_.notify_all();
    // The wait releases the mutex, so release() or the destructor can get it and wake this
    // handler.
    if (delivery_ == Delivery::held) changed_.wait(held, [this] { return released_ || stopping_; });
    if (delivery_ == Delivery::stalled) {
      // The provider announces 1000 bytes but writes one at offset 0; the next call blocks until
      // the server stops, then returns false, leaving the response cut short.
      res.set_content_provider(1000, "application/zip", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("P", 1);
        std::unique_lock wait(mutex_);
        changed_.wait(wait, [this] { return stopping_; });
        return false;
      });
      return;
    }
    res.set_content(package_, "application/zip");
  });
  // The system picks the port, and it is bound before the thread starts, so origin() is usable
  // once the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake update server could not listen");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FakeUpdateServer::~FakeUpdateServer() {
  {
    std::lock_guard held(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_.stop();
  thread_.join();
}

void FakeUpdateServer::set_manifest(int status, std::string body) {
  std::lock_guard held(mutex_);
  manifest_status_ = status;
  manifest_body_ = std::move(body);
}

// set_manifest and set_package take the lock separately, so a request arriving between them can
// see the new manifest while the old package is still set.
void FakeUpdateServer::announce(const std::string& version, std::string package, const std::string& signature_file) {
  json manifest = {{"version", version},
                   {"notes", "Faster pipeline view."},
                   {"date", "2026-12-01T10:00:00Z"},
                   {"url", package_url()},
                   {"signature", base64(signature_file)}};
  set_manifest(200, manifest.dump());
  set_package(std::move(package));
}

void FakeUpdateServer::set_package(std::string package) {
  std::lock_guard held(mutex_);
  package_ = std::move(package);
}

void FakeUpdateServer::set_delivery(Delivery delivery) {
  std::lock_guard held(mutex_);
  delivery_ = delivery;
  // A release() left over from an earlier held round is cleared, so the next held request waits
  // again.
  released_ = false;
}

void FakeUpdateServer::release() {
  {
    std::lock_guard held(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

bool FakeUpdateServer::wait_for_package_requests(int n) {
  std::unique_lock held(mutex_);
  // Returns true at once when n requests have already arrived, and false only if 30 s pass first.
  return changed_.wait_for(held, std::chrono::seconds(30), [&] { return package_requests_ >= n; });
}

std::vector<std::string> FakeUpdateServer::manifest_paths() {
  std::lock_guard held(mutex_);
  // Returns a copy, so the caller can read it without holding the lock.
  return manifest_paths_;
}

int FakeUpdateServer::package_requests() {
  std::lock_guard held(mutex_);
  return package_requests_;
}

}  // namespace velmar::testing
