// The signed-update facility against a fake HTTPS endpoint on loopback.
#include "platform/updater.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/json.h"
#include "minisign_signer.h"
#include "platform/crypto.h"
#include "platform/update_process.h"
#include "support.h"
#include "update_server.h"
#include "zip_fixture.h"

namespace velmar {
namespace {

using testing::FakeUpdateServer;
using testing::SigningKey;
using testing::TempDir;
using testing::TestCa;

// The bytes the Recorder reads back must equal these, which shows the entry was extracted
// unchanged.
const std::string kInstaller = "#!/bin/sh\n# velmar installer 1.2.0\nexit 0\n";

// Records what the updater hands to the process and counts end and restart requests, without
// running anything.
class Recorder final : public UpdateProcess {
 public:
  // The modes are read during the call because the updater removes the installer's folder once it
  // returns. Masking with 07777 keeps the permission, setuid, setgid and sticky bits; a 0700
  // folder, for example, gives 0700.
  Status run_installer(const std::filesystem::path& installer) override {
    struct stat folder {
    }, file{};
    ::stat(installer.parent_path().c_str(), &folder);
    ::stat(installer.c_str(), &file);
    folder_mode = folder.st_mode & 07777;
    file_mode = file.st_mode & 07777;
    bytes = testing::read_file(installer);
    path = installer;
    // With refuse set, the installation fails with "refused", which exercises the failure path.
    return refuse ? Status(fail("refused")) : Status();
  }
  void end_program() override { ++ends; }
  void restart() override { ++restarts; }

  bool refuse = false;
  std::filesystem::path path;
  std::string bytes;
  unsigned folder_mode = 0, file_mode = 0;
  int ends = 0, restarts = 0;
};

// process is declared before facility because facility is built with it and the test CA file.
class UpdateFacilityTest : public ::testing::Test {
 protected:
  Updater make(const std::string& endpoint) {
    // Every updater here runs as version 1.0.0, which is the last part of the manifest path.
    auto updater = Updater::build(UpdaterConfig{endpoint, key.setting()}, facility, "1.0.0");
    EXPECT_TRUE(updater.has_value()) << updater.error().text;
    return std::move(*updater);
  }
  std::string package(const std::string& installer = kInstaller) {
    // The entry is named setup.run. The install test checks that it is extracted under the fixed
    // name "installer" instead.
    return testing::make_zip({{"setup.run", installer}});
  }
  std::string signature(const std::string& data, const std::string& version = "1.2.0") {
    return key.sign(data, "timestamp:1765000000\tfile:velmar-crm.zip\tversion:" + version);
  }

  SigningKey key = SigningKey::generate();
  FakeUpdateServer server;
  Recorder process;
  UpdateFacility facility{process, TestCa::get().ca_file.string()};
};

TEST_F(UpdateFacilityTest, CheckReadsTheManifest) {
  Updater updater = make(server.endpoint());
  ASSERT_OK_AND_GET(none, updater.check());
  EXPECT_FALSE(none.has_value());
  // Each check asks for the path of the running version, once per call.
  EXPECT_EQ(server.manifest_paths(), std::vector<std::string>{"/api/software/updates/crm/stable/linux/x86_64/1.0.0"});

  std::string zip = package();
  server.announce("1.10.0", zip, signature(zip, "1.10.0"));
  ASSERT_OK_AND_GET(newer, updater.check());
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(newer->version, "1.10.0");
  EXPECT_EQ(newer->notes, "Faster pipeline view.");
  EXPECT_EQ(newer->url, server.package_url());
  // check only reads the manifest; the package is fetched only by download.
  EXPECT_EQ(server.package_requests(), 0);

  struct Case {
    int status;
    std::string body;
    // This field has three meanings: nullopt means the check succeeds with no update, an empty
    // string means it succeeds with an update, and any other text is the expected error.
    std::optional<std::string> error;  // none: no update; empty: an update
  };
  auto manifest = [&](json changes) {
    // Each case starts from a valid manifest for 1.2.0 and changes only the fields it names.
    json m = {{"version", "1.2.0"}, {"url", server.package_url()}, {"signature", testing::base64("sig")}};
    m.update(changes);
    return m.dump();
  };
  const Case cases[] = {
      {200, manifest({{"version", "1.0.0"}}), std::nullopt},
      {200, manifest({{"version", "0.9.9"}}), std::nullopt},
      {200, manifest({{"version", "1.0.0-rc.1"}}), std::nullopt},
      {200, manifest({{"notes", nullptr}, {"date", nullptr}}), ""},
      {500, "", "The update server answered with HTTP status 500."},
      {404, manifest(json::object()), "The update server answered with HTTP status 404."},
      {200, "not json", "The update manifest is invalid."},
      {200, "[]", "The update manifest is invalid."},
      {200, manifest({{"version", "v1.2.0"}}), "The update manifest is invalid."},
      {200, manifest({{"version", 2}}), "The update manifest is invalid."},
      {200, manifest({{"signature", "***"}}), "The update manifest is invalid."},
      {200, manifest({{"notes", 7}}), "The update manifest is invalid."},
      {200, R"({"version":"1.2.0","signature":"c2ln"})", "The update manifest is invalid."},
      {200, manifest({{"url", "http://127.0.0.1/p.zip"}}), "The update package address must use https."},
  };
  for (const Case& c : cases) {
    server.set_manifest(c.status, c.body);
    auto result = updater.check();
    // Only a non-empty error means the check itself must fail. Otherwise the check succeeds, and
    // it yields an update exactly when error is set (the empty string).
    if (c.error && !c.error->empty()) {
      ASSERT_FALSE(result.has_value()) << c.body;
      EXPECT_EQ(result.error().text, *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error().text;
      EXPECT_EQ(result->has_value(), c.error.has_value()) << c.body;
    }
  }
}

TEST_F(UpdateFacilityTest, DownloadsVerifiesAndInstalls) {
  Updater updater = make(server.endpoint());
  std::string zip = package();
  server.announce("1.2.0", zip, signature(zip));
  ASSERT_OK_AND_GET(release, updater.check());
  ASSERT_TRUE(release.has_value());
  ASSERT_OK_AND_GET(downloaded, updater.download(*release));
  // download returns the package bytes only after they are verified, and does not end the program.
  EXPECT_EQ(downloaded, zip);
  EXPECT_EQ(process.ends, 0);

  ASSERT_TRUE(updater.install(*release, downloaded).has_value());
  EXPECT_EQ(process.bytes, kInstaller);
  EXPECT_EQ(process.folder_mode, 0700u);
  EXPECT_EQ(process.file_mode, 0700u);
  // The installer file is always named "installer", never after the archive's entry.
  EXPECT_EQ(process.path.filename(), "installer");  // never the entry's name
  EXPECT_EQ(process.ends, 1);
  EXPECT_EQ(process.restarts, 0);
  EXPECT_FALSE(std::filesystem::exists(process.path.parent_path()));  // removed once it has run

  // A failed installation leaves the program running and removes the folder.
  process.refuse = true;
  auto refused = updater.install(*release, downloaded);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "refused");
  EXPECT_FALSE(std::filesystem::exists(process.path.parent_path()));
  // The failed installation made no end request, so the count stays at 1.
  EXPECT_EQ(process.ends, 1);

  // A signed package that is not a ZIP fails the installation, not the download.
  auto unzipped = updater.install(*release, "MZ not a zip");
  // These bytes go straight to install without a download, so the ZIP reader is what refuses them.
  ASSERT_FALSE(unzipped.has_value());
  EXPECT_EQ(unzipped.error().text.rfind("The update package is not a valid ZIP archive", 0), 0u);
}

TEST_F(UpdateFacilityTest, RefusesPackagesThatDoNotVerify) {
  Updater updater = make(server.endpoint());
  std::string zip = package();
  // This signature comes from an unknown key, and its trusted comment names the right version.
  std::string other_key = SigningKey::generate().sign(zip, "version:1.2.0");
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"changed byte", zip.substr(0, zip.size() - 1) + "x", signature(zip), "The update package signature is invalid."},
      {"another key", zip, other_key, "The update was signed with another key than the configured one."},
      {"older build under a newer number", zip, signature(zip, "1.1.0"),
       "The update package was signed for version 1.1.0, not 1.2.0."},
      {"no version", zip, key.sign(zip, "timestamp:1765000000"), "The update signature does not specify the version."},
  };
  for (const Case& c : cases) {
    // Each case announces again and checks again, so the release carries that case's signature.
    server.announce("1.2.0", c.served, c.signature);
    ASSERT_OK_AND_GET(release, updater.check());
    ASSERT_TRUE(release.has_value());
    auto result = updater.download(*release);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().text, c.error) << c.name;
  }
  // No refused package led to an end request.
  EXPECT_EQ(process.ends, 0);
}

// A clock that stands still until the test moves it, and counts its readings.
class FakeClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  // Each reading is counted and remembered, and waiters are woken, so the test can follow every
  // time the downloader reads the clock.
  time_point now() {
    std::lock_guard held(mutex_);
    ++readings_;
    last_reading_ = now_;
    read_.notify_all();
    return now_;
  }
  // Moves the clock on and answers how often it had been read until then.
  int advance(std::chrono::milliseconds by) {
    std::lock_guard held(mutex_);
    // The count is returned as it was before the move, so waiting for a reading after it means
    // waiting for one that sees the new time.
    now_ += by;
    return readings_;
  }
  // Waits until the clock has been read more than `n` times; false after 30 s.
  bool wait_for_reading_after(int n) {
    std::unique_lock held(mutex_);
    // The predicate guards against spurious wakeups. It is false if no reading comes within 30
    // seconds.
    return read_.wait_for(held, std::chrono::seconds(30), [&] { return readings_ > n; });
  }
  int readings() {
    std::lock_guard held(mutex_);
    return readings_;
  }
  std::chrono::milliseconds last_reading() {
    std::lock_guard held(mutex_);
    // The clock starts at the default time_point, so this is the time of the last reading since
    // that start. Two such values can be subtracted.
    return std::chrono::duration_cast<std::chrono::milliseconds>(last_reading_ - time_point());
  }

 private:
  std::mutex mutex_;
  std::condition_variable read_;
  time_point now_;
  time_point last_reading_;
  int readings_ = 0;
};

TEST_F(UpdateFacilityTest, BoundedWaitsAndSizes) {
  using std::chrono::milliseconds;
  FakeClock clock;
  // The updater reads this clock for its rate window. The stall limit stays on real time.
  facility.now = [&clock] { return clock.now(); };
  // The stall limit is libcurl's own timer on real time: these two cases
  // let its two seconds pass.
  facility.stall_timeout_s = 2;
  Updater updater = make(server.endpoint());
  // A 4096-byte installer gives the package enough bytes to trickle.
  std::string zip = package(std::string(4096, 'i'));
  server.announce("1.2.0", zip, signature(zip));
  ASSERT_OK_AND_GET(release, updater.check());
  ASSERT_TRUE(release.has_value());

  // In stalled delivery the server sends one byte of the package and then nothing more.
  server.set_delivery(FakeUpdateServer::Delivery::stalled);
  auto stalled = updater.download(*release);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().text, "Update download failed: the transfer stalled for 2 seconds.");

  // No headers ever arrive, and the same two-second stall limit ends the transfer.
  server.set_delivery(FakeUpdateServer::Delivery::held);  // headers never come
  auto silent = updater.download(*release);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().text, "Update download failed: the transfer stalled for 2 seconds.");

  // A server that sends one byte and then nothing, long before it would
  // count as stalled, falls under the minimum average rate once two seconds
  // have passed since that byte, and not before.
  facility.stall_timeout_s = 60;
  facility.slow_after_s = 2;
  // With these settings a download must average at least 1000 bytes a second once 2 seconds have
  // passed since its first byte.
  facility.min_download_rate = 1000;
  Updater hurried = make(server.endpoint());
  server.set_delivery(FakeUpdateServer::Delivery::stalled);
  int readings = clock.readings();
  auto trickled = std::async(std::launch::async, [&] { return hurried.download(*release); });
  // The first clock reading after the download starts is taken when the first byte arrives.
  ASSERT_TRUE(clock.wait_for_reading_after(readings));  // the first byte is in
  milliseconds first_byte = clock.last_reading();
  // At 1999 ms one byte is far below 1000 bytes a second, yet the download goes on, because the
  // rate is judged only from 2 seconds on. The wait makes sure the downloader has seen the 1999 ms
  // time.
  ASSERT_TRUE(clock.wait_for_reading_after(clock.advance(milliseconds(1999))));
  // This last millisecond reaches 2000 ms, and the download is then cut off.
  clock.advance(milliseconds(1));
  auto trickle = trickled.get();
  ASSERT_FALSE(trickle.has_value());
  EXPECT_EQ(trickle.error().text,
            "Update download failed: the transfer averaged under 1000 bytes a second after 2 seconds.");
  // The cut came on the reading exactly 2000 ms after the first byte.
  EXPECT_EQ(clock.last_reading() - first_byte, milliseconds(2000));

  // The average is taken from the first byte: a server slow to begin that
  // then sends at full speed is not cut off.
  facility.slow_after_s = 1;
  Updater late_starter = make(server.endpoint());
  server.set_delivery(FakeUpdateServer::Delivery::held);
  int requests = server.package_requests();
  auto late_download = std::async(std::launch::async, [&] { return late_starter.download(*release); });
  ASSERT_TRUE(server.wait_for_package_requests(requests + 1));
  // Ten seconds pass before any byte arrives. If the window started with the request, a download
  // judged after 1 second would already be cut off.
  clock.advance(milliseconds(10000));
  server.release();
  auto late = late_download.get();
  EXPECT_TRUE(late.has_value()) << late.error().text;

  // The window closes during a download that would otherwise go on.
  server.set_delivery(FakeUpdateServer::Delivery::held);
  facility.slow_after_s = 60;
  Updater patient = make(server.endpoint());
  std::atomic<bool> closing{false};
  requests = server.package_requests();
  // Setting the atomic flag that download is given ends a transfer that would otherwise wait on
  // the held answer.
  auto closed_download = std::async(std::launch::async, [&] { return patient.download(*release, &closing); });
  ASSERT_TRUE(server.wait_for_package_requests(requests + 1));
  closing = true;
  auto abandoned = closed_download.get();
  ASSERT_FALSE(abandoned.has_value());
  EXPECT_EQ(abandoned.error().text, "Update download failed: the program is closing.");
  // The held answer is freed so the server is no longer waiting on it.
  server.release();

  server.set_delivery(FakeUpdateServer::Delivery::at_once);
  // updater was built before this field changed, yet it obeys the new limit, so the limit is read
  // from the facility at download time.
  facility.max_package = zip.size() - 1;
  auto large = updater.download(*release);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().text,
            fmt::format("Update download failed: the answer is larger than {} bytes.", zip.size() - 1));
  // A package of exactly the limit passes, so the limit is inclusive.
  facility.max_package = zip.size();
  EXPECT_TRUE(updater.download(*release).has_value());
}

TEST(UpdateFacility, CheckTimesOut) {
  // A listener that never accepts: the connection opens, the TLS handshake
  // never gets an answer.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes the TCP handshake for connections queued on a listener that never
  // accepts, so the client connects and then waits for an answer to its TLS greeting.
  ASSERT_EQ(::listen(listener, 4), 0);
  // Binding port 0 lets the kernel choose a free port, which is read back here.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Recorder process;
  UpdateFacility facility{process, TestCa::get().ca_file.string()};
  facility.check_timeout_s = 1;
  auto updater = Updater::build(
      UpdaterConfig{"https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + testing::kUpdatePath,
                    SigningKey::generate().setting()},
      facility, "1.0.0");
  ASSERT_TRUE(updater.has_value());
  auto result = updater->check();
  ::close(listener);
  ASSERT_FALSE(result.has_value());
  // The one-second check limit ends the wait.
  EXPECT_EQ(result.error().text, "Update check failed: no complete answer within 1 seconds.");
}

// A CONNECT proxy on loopback that tunnels one connection at a time and
// remembers the request lines it was given.
class TunnelProxy {
 public:
  TunnelProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("proxy cannot listen");
    port_ = ntohs(address.sin_port);
    // Binding port 0 gives a free port. One thread accepts and tunnels one connection at a time.
    thread_ = std::thread([this] { serve(); });
  }
  ~TunnelProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, since serve appends from its own thread.
  std::vector<std::string> requests() {
    std::lock_guard held(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      // accept4 fails once the destructor shuts the listener down, which ends the loop.
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
      std::string line = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard held(mutex_);
        requests_.push_back(line);
      }
      int port = 0;
      int upstream = -1;
      // Only a CONNECT to a loopback port opens an upstream connection. Anything else, or a failed
      // connect, gets a 502.
      if (std::sscanf(line.c_str(), "CONNECT 127.0.0.1:%d HTTP/1.1", &port) == 1) {
        upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
          ::close(upstream);
          upstream = -1;
        }
      }
      if (upstream < 0) {
        ::send(client, "HTTP/1.1 502 Bad Gateway\r\n\r\n", 28, MSG_NOSIGNAL);
        ::close(client);
        continue;
      }
      const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      char buffer[16384];
      // The tunnel ends when either side closes or fails, or after 5 seconds with nothing to read.
      for (bool open = true; open && ::poll(fds, 2, 5000) > 0;) {
        for (int i = 0; i < 2 && open; ++i) {
          // POLLHUP is also read, so the peer's close makes recv return 0 and ends the tunnel.
          if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
          ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
          // A short send counts as a failure, as does a recv of zero or less.
          open = n > 0 && ::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
        }
      }
      ::close(upstream);
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Proxy settings come from the environment, for the check and the download.
TEST(UpdateFacility, GoesThroughTheEnvironmentsProxy) {
  FakeUpdateServer server;
  TunnelProxy proxy;
  std::string saved_no_proxy = std::getenv("no_proxy") ? std::getenv("no_proxy") : "";
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  Recorder process;
  UpdateFacility facility{process, TestCa::get().ca_file.string()};
  SigningKey key = SigningKey::generate();
  std::string zip = testing::make_zip({{"setup.run", kInstaller}});
  server.announce("1.2.0", zip, key.sign(zip, "version:1.2.0"));
  auto updater = Updater::build(UpdaterConfig{server.endpoint(), key.setting()}, facility, "1.0.0");
  // Each step runs only if the one before succeeded, so the environment can be restored before any
  // assertion ends the test.
  auto release = updater ? updater->check() : std::unexpected(updater.error());
  auto package = release && *release ? updater->download(**release) : Result<std::string>(fail("no release"));

  ::unsetenv("https_proxy");
  ::setenv("no_proxy", saved_no_proxy.c_str(), 1);
  ASSERT_TRUE(package.has_value()) << package.error().text;
  EXPECT_EQ(*package, zip);
  std::string connect = "CONNECT 127.0.0.1:" + server.origin().substr(server.origin().rfind(':') + 1) + " HTTP/1.1";
  // Two tunnels were opened, one for the manifest check and one for the download.
  EXPECT_EQ(proxy.requests(), (std::vector<std::string>{connect, connect}));
}

TEST(UpdateFacility, RefusesUntrustedServersAndPlainHttp) {
  FakeUpdateServer server;
  Recorder process;
  // This facility has no CA file, so it uses the system trust store.
  UpdateFacility system_store{process};  // the test CA is not in it
  SigningKey key = SigningKey::generate();
  ASSERT_OK_AND_GET(updater, Updater::build(UpdaterConfig{server.endpoint(), key.setting()}, system_store, "1.0.0"));
  auto untrusted = updater.check();
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().text.rfind("Update check failed: ", 0), 0u) << untrusted.error().text;
  // The TLS handshake failed, so no manifest request reached the server.
  EXPECT_TRUE(server.manifest_paths().empty());

  // A plain-http endpoint is refused when the updater is built, before any request.
  auto http = Updater::build(UpdaterConfig{"http://127.0.0.1/api", key.setting()}, system_store, "1.0.0");
  ASSERT_FALSE(http.has_value());
  EXPECT_EQ(http.error().text, "The update endpoint must use https.");
  auto bad_key = Updater::build(UpdaterConfig{server.endpoint(), "not-a-key"}, system_store, "1.0.0");
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error().text, "The update public key is not a valid minisign public key.");
}

TEST(SystemUpdateProcess, RunsTheInstallerInASessionOfItsOwnAndWaitsForIt) {
  TempDir dir;
  std::filesystem::path marker = dir.path() / "ran";
  auto installer_with = [&](const std::string& body) {
    std::filesystem::path installer = dir.path() / "installer";
    std::ofstream(installer) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
    return installer;
  };
  // A descriptor of this program that is not close-on-exec must not reach it.
  int leaked = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Descriptors 0 to 2 are already open, so a new one is at least 3.
  ASSERT_GE(leaked, 3);
  int ended = 0;
  // The program path does not exist, which is why exec_self fails at the end. The callback counts
  // end requests.
  SystemUpdateProcess process("/nonexistent/velmar-crm", [&] { ++ended; });

  // Field 6 of /proc/PID/stat is the session id: a session leader's is its pid.
  auto installer = installer_with(
      "set -- $(cut -d' ' -f6 /proc/$$/stat)\n"
      "[ \"$1\" = \"$$\" ] && echo leader > '" +
      marker.string() +
      "'\n"
      "[ -e /proc/$$/fd/" +
      std::to_string(leaked) + " ] && echo inherited >> '" + marker.string() + "'\nexit 0\n");
  ASSERT_TRUE(process.run_installer(installer).has_value());
  // The marker is read right after the call, so run_installer must have waited for the script to
  // finish.
  EXPECT_EQ(testing::read_file(marker), "leader\n");  // there as soon as the call returns
  ::close(leaked);

  struct Case {
    std::string body;
    std::string error;
  };
  const Case failures[] = {
      {"exit 3\n", "The installer failed with exit status 3."},
      {"kill -TERM $$\n", "The installer was ended by signal 15."},
  };
  for (const Case& c : failures) {
    auto failed = process.run_installer(installer_with(c.body));
    ASSERT_FALSE(failed.has_value()) << c.body;
    EXPECT_EQ(failed.error().text, c.error);
  }
  // A file that does not exist cannot be started, and the error names that.
  auto missing = process.run_installer(dir.path() / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text.rfind("The installer could not be started: ", 0), 0u);
  // run_installer never asks the program to end, whether it succeeds or fails.
  EXPECT_EQ(ended, 0);

  EXPECT_FALSE(process.restart_requested());
  process.restart();
  EXPECT_TRUE(process.restart_requested());
  // restart sets the restart flag and calls the end callback once.
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(process.exec_self().has_value());  // the file does not exist
}

}  // namespace
}  // namespace velmar
