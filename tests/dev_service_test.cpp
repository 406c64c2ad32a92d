// The development CRM service's own checks: the consent stand-in sends the
// browser only to a loopback callback, and a Google code is exchanged once,
// for the client, redirect address and PKCE verifier it was issued for; the
// hardening of its sign-in; and its update endpoint with a local release.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "devservice/dev_service.h"
#include "devservice/private_file.h"
#include "devservice/releases.h"
#include "fake_service.h"
#include "platform/crypto.h"
#include "platform/update_process.h"
#include "platform/updater.h"
#include "platform/url.h"
#include "platform/zip_package.h"
#include "support.h"
#include "update_server.h"

namespace velmar {
namespace {

using testing::TempDir;
using testing::test_pki;

// The service's own hasher, counting the checks and the hashes it made; a
// check can be held until the test lets it go.
class CountingHasher final : public devservice::PasswordHasher {
 public:
  // Delegates to the real hasher and records each result, so a test can tell which hash came from
  // which sign-up.
  std::string hash(std::string_view password) override {
    std::string made = real_->hash(password);
    std::lock_guard held(mutex_);
    made_.push_back(made);
    return made;
  }
  // Records the hash being checked, then lets the first caller alone count down first_check_,
  // because exchange returns true to everyone after it. It then blocks on the release latch before
  // verifying for real.
  bool verify(const std::string& hash, std::string_view password) override {
    {
      std::lock_guard held(mutex_);
      checked_.push_back(hash);
    }
    if (!entered_.exchange(true)) first_check_.count_down();
    release_->wait();
    return real_->verify(hash, password);
  }
  // Checks from now on wait for release(); called before any check runs.
  void hold() { release_ = std::make_unique<std::latch>(1); }
  // Lets every check held since hold() proceed.
  void release() { release_->count_down(); }
  // Returns once some verify call has begun.
  void wait_for_a_check() { first_check_.wait(); }
  std::vector<std::string> made() {
    std::lock_guard held(mutex_);
    return made_;
  }
  std::vector<std::string> checked() {
    std::lock_guard held(mutex_);
    return checked_;
  }

 private:
  std::shared_ptr<devservice::PasswordHasher> real_ = devservice::argon2_hasher();
  std::mutex mutex_;
  std::vector<std::string> made_, checked_;
  std::atomic<bool> entered_{false};
  std::latch first_check_{1};
  // Starts at zero, so verify does not wait until hold() replaces it.
  std::unique_ptr<std::latch> release_ = std::make_unique<std::latch>(0);
};

// Runs the service in this process on a port the OS chooses through bind(0), using the test PKI
// certificate, and serves on its own thread. The destructor stops it and joins the thread, so each
// test gets a fresh service in its own directory.
class RunningService {
 public:
  explicit RunningService(std::shared_ptr<devservice::PasswordHasher> hasher = devservice::argon2_hasher())
      : service_(dir_.path(), test_pki().trusted.certificate, test_pki().trusted.key, std::move(hasher)) {
    auto port = service_.bind(0);
    // Throwing from the constructor aborts the test when binding fails.
    if (!port) throw std::runtime_error(port.error().text);
    port_ = *port;
    thread_ = std::thread([this] { service_.listen(); });
  }
  ~RunningService() {
    service_.stop();
    thread_.join();
  }
  // Each call makes a new TLS client that trusts the test CA.
  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    c->set_ca_cert_path(test_pki().trusted.ca.c_str());
    // Password hashing is slow on a busy machine: wait for it.
    c->set_connection_timeout(30);
    c->set_read_timeout(60);
    return c;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  // Declared before service_, so the directory exists when the service is built and outlives it.
  TempDir dir_;
  devservice::DevService service_;
  int port_ = 0;
  std::thread thread_;
};

// 72 characters, within the PKCE verifier length of 43 to 128. Its SHA-256 in base64url is the
// challenge sent with every consent.
const std::string kVerifier = std::string(72, 'v');
// The callback address the consent tests treat as accepted.
const std::string kRedirect = "http://127.0.0.1:4567/oauth/callback";

// Builds the consent form post with a fixed client id "cid", state "st-1" and the challenge
// derived from kVerifier.
std::string consent_form(const std::string& redirect, const std::string& decision,
                         const std::string& email = "gee@example.com") {
  return "client_id=cid&redirect_uri=" + form_urlencode(redirect) +
         "&code_challenge=" + base64url_encode(sha256(kVerifier)) + "&state=st-1&email=" + form_urlencode(email) +
         "&name=Gee&decision=" + decision;
}

TEST(DevService, ConsentRedirectsOnlyToTheLoopbackCallback) {
  RunningService service;
  auto client_ptr = service.client();
  auto& client = *client_ptr;
  const char* form = "application/x-www-form-urlencoded";
  // Each redirect is refused with 400: a different host, https instead of http, a different path,
  // and no port.
  for (std::string redirect : {"http://evil.example/oauth/callback", "https://127.0.0.1:4567/oauth/callback",
                               "http://127.0.0.1:4567/other", "http://127.0.0.1/oauth/callback"}) {
    auto res = client.Post("/o/oauth2/v2/auth/consent", consent_form(redirect, "allow"), form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << redirect;
  }
  // Denying still redirects, with error=access_denied and the state that was sent.
  auto denied = client.Post("/o/oauth2/v2/auth/consent", consent_form(kRedirect, "deny"), form);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 302);
  EXPECT_EQ(denied->get_header_value("Location"), kRedirect + "?error=access_denied&state=st-1");
}

TEST(DevService, ExchangesACodeOnceForItsVerifierClientAndRedirect) {
  RunningService service;
  auto client_ptr = service.client();
  auto& client = *client_ptr;
  // Posts a fresh allowing consent and takes the code from the redirect's query, or an empty
  // string when none arrives.
  auto code = [&] {
    auto res =
        client.Post("/o/oauth2/v2/auth/consent", consent_form(kRedirect, "allow"), "application/x-www-form-urlencoded");
    std::string location = res ? res->get_header_value("Location") : "";
    for (auto& [k, v] : parse_form_urlencoded(location.substr(location.find('?') + 1)))
      if (k == "code") return v;
    return std::string();
  };
  auto exchange = [&](const std::string& c, const std::string& verifier, const std::string& client_id,
                      const std::string& redirect) {
    json body = {{"code", c},
                 {"codeVerifier", verifier},
                 {"clientId", client_id},
                 {"redirectUri", redirect},
                 {"device", json::object()}};
    auto res = client.Post("/api/crm/auth/google/exchange", body.dump(), "application/json");
    // Parsing with exceptions turned off gives a discarded value for a body that is not JSON, and
    // status 0 marks a missing response.
    return res ? std::make_pair(res->status, json::parse(res->body, nullptr, false)) : std::make_pair(0, json());
  };
  const json unverified = {{"error", "The Google authorization could not be verified."}};
  const json invalid = {{"error", "The Google authorization code is invalid or has expired."}};

  // An unknown code gets the "invalid or expired" message, while a real code with a wrong binding
  // gets "could not be verified".
  EXPECT_EQ(exchange("made-up", kVerifier, "cid", kRedirect), std::make_pair(400, invalid));
  // Each mismatch uses a fresh code, so every refusal comes from the mismatch and not from reuse.
  EXPECT_EQ(exchange(code(), std::string(72, 'w'), "cid", kRedirect), std::make_pair(400, unverified));
  EXPECT_EQ(exchange(code(), kVerifier, "other", kRedirect), std::make_pair(400, unverified));
  EXPECT_EQ(exchange(code(), kVerifier, "cid", "http://127.0.0.1:4568/oauth/callback"),
            std::make_pair(400, unverified));

  std::string good = code();
  auto [status, reply] = exchange(good, kVerifier, "cid", kRedirect);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["user"]["email"], "gee@example.com");
  EXPECT_EQ(reply["user"]["role"], "administrator");
  // The same code a second time is answered like an unknown one.
  EXPECT_EQ(exchange(good, kVerifier, "cid", kRedirect), std::make_pair(400, invalid));
}

TEST(DevService, ProfileNeedsAnIssuedToken) {
  RunningService service;
  auto client_ptr = service.client();
  auto& client = *client_ptr;
  json profile = {{"installationId", "i"}, {"name", "Acme"}, {"phone", ""}, {"address", ""}, {"logo", ""}};
  auto anonymous = client.Post("/api/crm/profile", profile.dump(), "application/json");
  ASSERT_TRUE(anonymous);
  // With no bearer token the profile is refused.
  EXPECT_EQ(anonymous->status, 401);
  httplib::Headers forged = {{"Authorization", "Bearer forged"}};
  auto forged_res = client.Post("/api/crm/profile", forged, profile.dump(), "application/json");
  ASSERT_TRUE(forged_res);
  EXPECT_EQ(forged_res->status, 401);
}

json sign_up_body(const std::string& email, const std::string& name = "Ann Perera") {
  return json{{"name", name},   {"email", email},  {"password", "correct horse"}, {"companyName", "Acme"},
              {"phone", "077"}, {"country", "LK"}, {"device", json::object()}};
}

json login_body(const std::string& email, const std::string& password) {
  return json{{"email", email}, {"password", password}, {"device", json::object()}};
}

// Returns the HTTP status, or 0 when no response came. The bearer header is sent only for a
// non-empty token.
int post_status(const RunningService& service, const std::string& path, const json& body, std::string token = "") {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto res = service.client()->Post(path, headers, body.dump(), "application/json");
  return res ? res->status : 0;
}

// Returns the reply's token, or an empty string when there is no reply, the body is not an object,
// or it has no token.
std::string issued_token(const RunningService& service, const std::string& path, const json& body) {
  auto res = service.client()->Post(path, body.dump(), "application/json");
  if (!res) return "";
  json reply = json::parse(res->body, nullptr, false);
  return reply.is_object() && reply.contains("token") ? reply["token"].get<std::string>() : "";
}

const json kProfile = {{"installationId", "i"}, {"name", "Acme"}, {"phone", ""}, {"address", ""}, {"logo", ""}};

// An unknown address costs what a wrong password costs: one check against a
// hash the service made with the same hasher.
TEST(DevServiceSignIn, UnknownAddressAndWrongPasswordRunTheSameCheck) {
  auto hasher = std::make_shared<CountingHasher>();
  RunningService service(hasher);
  ASSERT_EQ(post_status(service, "/api/crm/auth/signup", sign_up_body("ann@example.com")), 201);
  ASSERT_EQ(hasher->made().size(), 2u);  // the stand-in, then ann's
  EXPECT_EQ(post_status(service, "/api/crm/auth/login", login_body("ann@example.com", "wrong password")), 401);
  // A wrong password checks ann's own hash, made()[1].
  EXPECT_EQ(hasher->checked(), std::vector<std::string>{hasher->made()[1]});
  EXPECT_EQ(post_status(service, "/api/crm/auth/login", login_body("nobody@example.com", "wrong password")), 401);
  // An unknown address checks the first hash the service made, made()[0], and no new hash is
  // created for it.
  EXPECT_EQ(hasher->checked(), (std::vector<std::string>{hasher->made()[1], hasher->made()[0]}));
  EXPECT_EQ(hasher->made().size(), 2u);
}

// 64 wrong logins are held inside verify while two other requests are made. Both must be answered
// before any login finishes, which shows the service answers other requests while password checks
// are pending.
TEST(DevServiceSignIn, OtherRequestsAreAnsweredDuringABurstOfWrongLogins) {
  auto hasher = std::make_shared<CountingHasher>();
  RunningService service(hasher);
  ASSERT_EQ(post_status(service, "/api/crm/auth/signup", sign_up_body("ann@example.com")), 201);
  constexpr int kLogins = 64;
  hasher->hold();  // every check waits until the other requests are answered
  std::atomic<int> finished{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < kLogins; ++i)
    burst.emplace_back([&] {
      post_status(service, "/api/crm/auth/login", login_body("ann@example.com", "wrong password"));
      ++finished;
    });
  // Waits until a login is inside verify, so the other requests really overlap a held check.
  hasher->wait_for_a_check();
  // A request that needs the service's lock, and one that does not.
  EXPECT_EQ(post_status(service, "/api/crm/profile", kProfile, "forged"), 401);
  // The auth page without its query parameters is answered with 400. All that matters is that it
  // is answered.
  auto page = service.client()->Get("/o/oauth2/v2/auth");
  // Read before release: zero shows that no login had finished while the two requests were
  // answered.
  int finished_meanwhile = finished.load();
  hasher->release();
  for (auto& t : burst) t.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 400);
  EXPECT_EQ(finished.load(), kLogins);
  EXPECT_EQ(finished_meanwhile, 0) << "the other requests waited for the burst";
  // Every login ran exactly one check.
  EXPECT_EQ(hasher->checked().size(), static_cast<std::size_t>(kLogins));
}

// After 11 tokens are issued, only the newest 10 are kept. The sign-up token is refused, the first
// login's token and the last one are accepted, and users.json holds 10.
TEST(DevServiceSignIn, KeepsOnlyTheNewestTokensOfAUser) {
  RunningService service;
  std::vector<std::string> tokens = {issued_token(service, "/api/crm/auth/signup", sign_up_body("ann@example.com"))};
  for (int i = 0; i < 10; ++i)
    tokens.push_back(issued_token(service, "/api/crm/auth/login", login_body("ann@example.com", "correct horse")));
  for (const std::string& token : tokens) ASSERT_FALSE(token.empty());
  EXPECT_EQ(post_status(service, "/api/crm/profile", kProfile, tokens[0]), 401);
  EXPECT_EQ(post_status(service, "/api/crm/profile", kProfile, tokens[1]), 200);
  EXPECT_EQ(post_status(service, "/api/crm/profile", kProfile, tokens.back()), 200);
  json users = json::parse(testing::read_file(service.dir() / "users.json"));
  EXPECT_EQ(users["tokens"].size(), 10u);
}

TEST(DevServiceSignIn, TheUsersFileIsNeverWrittenReadableByOthers) {
  RunningService service;
  ASSERT_EQ(post_status(service, "/api/crm/auth/signup", sign_up_body("ann@example.com")), 201);
  std::filesystem::path users = service.dir() / "users.json", temp = service.dir() / "users.json.tmp";
  // A rewrite that fails half-way (the file-size limit runs out) leaves
  // behind whatever the temporary file was while it was being written.
  mode_t old_umask = ::umask(022);
  // A umask of 022 would let a freshly created file be readable by group and others. Ignoring
  // SIGXFSZ makes the over-limit write fail instead of ending the process.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  // The limit is the current file plus 100 bytes, so rewriting it with a user whose name is 8000
  // bytes must fail part way through.
  limit.rlim_cur = std::filesystem::file_size(users) + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The temporary file is removed before the reply: look at it while it exists.
  static std::atomic<int> temp_mode;
  // Static so the probe, which captures nothing, can reach it. -1 means the probe never saw the
  // file.
  temp_mode = -1;
  devservice::set_temporary_file_probe([](const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) temp_mode = static_cast<int>(info.st_mode & 0777);
  });
  int status = post_status(service, "/api/crm/auth/signup", sign_up_body("bo@example.com", std::string(8000, 'b')));
  // The probe, limit, handler and umask are restored before any assertion can return early.
  devservice::set_temporary_file_probe(nullptr);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ::umask(old_umask);
  // The failed rewrite gives 500. Meanwhile the temporary file was 0600 while it existed and is
  // gone afterwards. users.json keeps mode 0600 and its earlier content, since ann can still sign
  // in.
  EXPECT_EQ(status, 500);
  EXPECT_EQ(temp_mode, 0600) << "the temporary file's mode, or -1 when it was not seen";
  EXPECT_FALSE(std::filesystem::exists(temp));
  struct stat info {};
  ASSERT_EQ(::stat(users.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(post_status(service, "/api/crm/auth/login", login_body("ann@example.com", "correct horse")), 200);
}

// The stand-in for Google asserts only addresses that no password guards:
// the consent refuses a password account's address, and so does the
// exchange of a code given out before that address signed up.
TEST(DevServiceSignIn, GoogleStandInRefusesAPasswordAccountsAddress) {
  RunningService service;
  ASSERT_EQ(post_status(service, "/api/crm/auth/signup", sign_up_body("ann@example.com")), 201);
  auto client = service.client();
  const char* form = "application/x-www-form-urlencoded";
  auto refused = client->Post("/o/oauth2/v2/auth/consent", consent_form(kRedirect, "allow", " ANN@example.com"), form);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->get_header_value("Location"), "");

  // The code is issued for bo before bo has a password. Once bo signs up with one, the exchange
  // refuses the code and sends no token.
  auto consent = client->Post("/o/oauth2/v2/auth/consent", consent_form(kRedirect, "allow", "bo@example.com"), form);
  ASSERT_TRUE(consent);
  ASSERT_EQ(consent->status, 302);
  std::string location = consent->get_header_value("Location"), code;
  for (auto& [k, v] : parse_form_urlencoded(location.substr(location.find('?') + 1)))
    if (k == "code") code = v;
  ASSERT_EQ(post_status(service, "/api/crm/auth/signup", sign_up_body("bo@example.com", "Bo")), 201);
  json exchange = {{"code", code},
                   {"codeVerifier", kVerifier},
                   {"clientId", "cid"},
                   {"redirectUri", kRedirect},
                   {"device", json::object()}};
  auto res = client->Post("/api/crm/auth/google/exchange", exchange.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body.find("token"), std::string::npos);
}

// Sends `head` to the service over TLS and reads until it closes the
// connection or 5 seconds pass.
std::string raw_exchange(int port, const std::string& head) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A 5-second receive timeout ends the read loop if the service keeps the connection open.
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  SSL* ssl = nullptr;
  if (ctx && fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, head.data(), static_cast<int>(head.size())) > 0) {
      char buffer[4096];
      // Reads until the peer closes, an error occurs or the timeout runs out, keeping everything
      // read.
      for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (ssl) SSL_free(ssl);
  if (fd >= 0) ::close(fd);
  SSL_CTX_free(ctx);
  return answer;
}

// A body over 1 MiB is refused from its headers, before any of it is sent;
// one without a stated length is refused too; 1 MiB is read.
TEST(DevService, BodiesOverOneMiBAreRefusedBeforeTheyAreRead) {
  RunningService service;
  auto head = [](std::string_view length_header) {
    return fmt::format(
        "POST /api/crm/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\n{}\r\n\r\n",
        length_header);
  };
  // 1048577 is one byte over 1 MiB and no body follows, so the 413 must come from the header
  // alone.
  std::string over = raw_exchange(service.port(), head("Content-Length: 1048577"));
  EXPECT_TRUE(over.starts_with("HTTP/1.1 413 ")) << over;
  EXPECT_NE(over.find("The request body is larger than 1 MiB."), std::string::npos) << over;
  // A chunked body states no length and gets 411 Length Required.
  std::string chunked = raw_exchange(service.port(), head("Transfer-Encoding: chunked"));
  EXPECT_TRUE(chunked.starts_with("HTTP/1.1 411 ")) << chunked;

  // Exactly 1 << 20 bytes is accepted and read. The spaces are not a complete sign-in request, so
  // the handler answers 400 with its own message.
  auto whole = service.client()->Post("/api/crm/auth/login", std::string(1 << 20, ' '), "application/json");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 400);
  EXPECT_EQ(json::parse(whole->body), json({{"error", "The sign-in request is incomplete."}}));
}

// An update process that never installs, ends or restarts anything, so the updater can check and
// download without side effects.
class NoInstallation final : public UpdateProcess {
 public:
  Status run_installer(const std::filesystem::path&) override { return fail("not in this test"); }
  void end_program() override {}
  void restart() override {}
};

TEST(DevServiceUpdates, AnnouncesALocalReleaseThatTheUpdaterAccepts) {
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "the minisign tool is not installed";
  testing::bypass_proxy_for_loopback();
  RunningService service;
  // The signing key is created under the service's tls directory, and its secret file must have
  // mode 0600.
  ASSERT_OK_AND_GET(key, devservice::ensure_signing_key(service.dir() / "tls"));
  struct stat info {};
  ASSERT_EQ(::stat(key.secret_key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  NoInstallation process;
  UpdateFacility facility{process, test_pki().trusted.ca.string()};
  // The updater points at the service's update path, trusts the base64 public key, and starts at
  // version 1.0.0. Before anything is published, the check finds no release.
  ASSERT_OK_AND_GET(updater, Updater::build(UpdaterConfig{service.origin() + testing::kUpdatePath,
                                                          base64_encode(testing::read_file(key.public_key))},
                                            facility, "1.0.0"));
  ASSERT_OK_AND_GET(nothing, updater.check());
  EXPECT_FALSE(nothing.has_value());

  testing::TempDir work;
  std::filesystem::path installer = work.path() / "install-velmar.sh";
  std::ofstream(installer) << "#!/bin/sh\necho installed\n";
  // Publishing 1.0.1 into the service's releases folder makes the next check announce it. The
  // downloaded package then yields the installer script byte for byte.
  auto published = devservice::publish_release(service.dir() / "releases", key, "1.0.1", installer);
  ASSERT_TRUE(published) << published.error().text;
  ASSERT_OK_AND_GET(release, updater.check());
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->version, "1.0.1");
  ASSERT_OK_AND_GET(package, updater.download(*release));
  ASSERT_OK_AND_GET(extracted, extract_installer(package, 1 << 20));
  EXPECT_EQ(extracted, "#!/bin/sh\necho installed\n");

  // Not for another platform, nor for a program already at that version.
  auto client = service.client();
  // The segments after the channel give the platform, the architecture and the current version.
  // 204 means there is nothing to offer.
  for (std::string path :
       {"/api/software/updates/crm/stable/windows/x86_64/1.0.0", "/api/software/updates/crm/stable/linux/aarch64/1.0.0",
        "/api/software/updates/crm/stable/linux/x86_64/1.0.1"}) {
    auto res = client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 204) << path;
  }
}

}  // namespace
}  // namespace velmar
