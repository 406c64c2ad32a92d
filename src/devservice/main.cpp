// crm-dev-service: the development CRM service on 127.0.0.1.
//   crm-dev-service --data-dir DIR [--port N] [--prepare]
// Keeps its users and its local certificate authority in DIR (made at first
// use); --prepare makes them and exits. Prints "listening https://127.0.0.1:PORT".
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "devservice/dev_service.h"
#include "devservice/local_ca.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: crm-dev-service --data-dir DIR [--port N] [--prepare]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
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
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) return usage();

  auto certificates =
      velmar::devservice::ensure_local_certificates(std::filesystem::path(data_dir) / "tls", "Velmar CRM development CA");
  if (!certificates) {
    std::fprintf(stderr, "crm-dev-service: %s\n", certificates.error().text.c_str());
    return 1;
  }
  if (prepare) {
    std::printf("%s\n", certificates->ca.c_str());
    return 0;
  }
  velmar::devservice::DevService service(data_dir, certificates->certificate, certificates->key);
  auto bound = service.bind(port);
  if (!bound) {
    std::fprintf(stderr, "crm-dev-service: %s\n", bound.error().text.c_str());
    return 1;
  }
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
