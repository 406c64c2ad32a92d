// crm-dev-service: the development CRM service on 127.0.0.1.
//   crm-dev-service --data-dir DIR [--port N] [--prepare]
//   crm-dev-service --data-dir DIR --publish-release VERSION INSTALLER
// Keeps its users, its local certificate authority and its update signing
// key in DIR (made at first use); --prepare makes them and exits. Prints
// "listening https://127.0.0.1:PORT". --publish-release zips and signs
// INSTALLER as release VERSION, which the running service then announces.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "devservice/dev_service.h"
#include "devservice/local_ca.h"
#include "devservice/releases.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: crm-dev-service --data-dir DIR [--port N] [--prepare]\n"
               "       crm-dev-service --data-dir DIR --publish-release VERSION INSTALLER\n");
  return 2;
}

int failed(const std::string& text) {
  std::fprintf(stderr, "crm-dev-service: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir, release_version, installer;
  int port = 0;
  bool prepare = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--prepare") {
      prepare = true;
    } else if (flag == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (flag == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
      if (port <= 0 || port > 65535) return usage();
    } else if (flag == "--publish-release" && i + 2 < argc) {
      release_version = argv[++i];
      installer = argv[++i];
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) return usage();

  std::filesystem::path dir(data_dir);
  auto certificates = velmar::devservice::ensure_local_certificates(dir / "tls", "Velmar CRM development CA");
  if (!certificates) return failed(certificates.error().text);
  auto signing_key = velmar::devservice::ensure_signing_key(dir / "tls");
  if (!signing_key) return failed(signing_key.error().text);
  if (!release_version.empty()) {
    auto published = velmar::devservice::publish_release(dir / "releases", *signing_key, release_version, installer);
    if (!published) return failed(published.error().text);
    std::printf("published %s\n", release_version.c_str());
    return 0;
  }
  if (prepare) {
    std::printf("%s\n", certificates->ca.c_str());
    return 0;
  }
  velmar::devservice::DevService service(data_dir, certificates->certificate, certificates->key);
  auto bound = service.bind(port);
  if (!bound) return failed(bound.error().text);
  std::printf("listening https://127.0.0.1:%d\n", *bound);
  std::fflush(stdout);
  // SIGINT and SIGTERM stop the server from a thread of its own (stopping it
  // is not safe inside a signal handler).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([&service, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    service.stop();
  }).detach();
  service.listen();
  return 0;
}
