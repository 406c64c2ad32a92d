// Sign-in end to end: crm-test-host against crm-dev-service, each a child
// process, the service with its own locally made certificate authority.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <stdexcept>

#include "host_client.h"
#include "platform/url.h"
#include "support.h"

namespace velmar {
namespace {

using testing::HostProcess;
using testing::TempDir;

// Runs the development service binary as a child process with its own data directory and stops it
// with SIGTERM. The port comes from the child once it prints a line of the given form. The
// service's CA certificate is read from tls/ca.pem under that directory, and clients use it to
// trust the service.
class DevServiceProcess {
 public:
  explicit DevServiceProcess(const std::filesystem::path& dir)
      : child_({CRM_DEV_SERVICE, "--data-dir", dir.string()}, "listening https://127.0.0.1:%d", SIGTERM),
        port_(child_.port()),
        ca_(dir / "tls" / "ca.pem") {}
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const std::filesystem::path& ca() const { return ca_; }

 private:
  testing::ListeningChild child_;
  int port_;
  std::filesystem::path ca_;
};

// Members are built in declaration order: the two directories, then the service, then the host.
// The host is given the service's origin, its CA and its authorization endpoint in place of the
// Google one. Destruction runs in reverse, so the host stops before the service.
struct Stack {
  TempDir service_dir, app_dir;
  DevServiceProcess service{service_dir.path()};
  HostProcess host{app_dir.path(),
                   {"--crm-service", service.origin(), "--crm-ca", service.ca().string(), "--google-auth-endpoint",
                    service.origin() + "/o/oauth2/v2/auth", "--google-client-id", "dev-client"}};
};

// Builds the login arguments for a new account. sign_in reuses the same fields with signup set to
// false.
json sign_up(std::string email, std::string password, std::string company) {
  return json{{"email", email}, {"password", password}, {"name", "Ann Perera"}, {"companyName", company},
              {"phone", "077"}, {"country", "LK"},      {"address", ""},        {"signup", true}};
}

json sign_in(std::string email, std::string password) {
  json args = sign_up(email, password, "");
  args["signup"] = false;
  return args;
}

const json kOk = {{"ok", nullptr}};

// The first account of a company becomes its administrator with a new workspace. A wrong password
// leaves the session signed out. Signing back in returns the same account object as before.
TEST(DevServiceEndToEnd, SignUpSignOutSignInAndRoles) {
  Stack s;
  ASSERT_EQ(s.host.invoke("login", sign_up("ann@example.com", "correct horse", "Acme")), kOk);
  json account = s.host.invoke("session")["ok"]["account"];
  EXPECT_EQ(account["email"], "ann@example.com");
  EXPECT_EQ(account["name"], "Ann Perera");
  EXPECT_EQ(account["role"], "administrator");
  EXPECT_EQ(account["picture"], nullptr);
  std::string workspace = account["workspace"];

  json profile = {{"name", "Acme Ltd"}, {"phone", "077"}, {"address", "Colombo"}, {"logo", ""}};
  ASSERT_EQ(s.host.invoke("save_business_profile", {{"profile", profile}}), kOk);
  EXPECT_EQ(s.host.invoke("session")["ok"]["businessProfile"], profile);

  ASSERT_EQ(s.host.invoke("logout"), kOk);
  EXPECT_EQ(s.host.invoke("session")["ok"]["account"], nullptr);
  EXPECT_EQ(s.host.invoke("login", sign_in("ann@example.com", "wrong horse")),
            json({{"err", "Incorrect e-mail address or password."}}));
  EXPECT_EQ(s.host.invoke("session")["ok"]["account"], nullptr);
  ASSERT_EQ(s.host.invoke("login", sign_in("ann@example.com", "correct horse")), kOk);
  EXPECT_EQ(s.host.invoke("session")["ok"]["account"], account);

  EXPECT_EQ(s.host.invoke("login", sign_up("ann@example.com", "another one", "Other")),
            json({{"err", "An account with this e-mail address already exists."}}));
  // A later user of the same company joins its workspace as a salesperson.
  ASSERT_EQ(s.host.invoke("login", sign_up("bob@example.com", "bob's password", " acme ")), kOk);
  // " acme " differs from the first company name only by spaces and case, yet it joins the same
  // workspace.
  json bob = s.host.invoke("session")["ok"]["account"];
  EXPECT_EQ(bob["role"], "salesperson");
  EXPECT_EQ(bob["workspace"], workspace);
  // A salesperson is refused when saving the business profile.
  EXPECT_EQ(s.host.invoke("save_business_profile", {{"profile", profile}}),
            json({{"err", "Administrator access is required."}}));
}

// Returns the first value of the named query parameter, or an empty string when it is absent. With
// no '?', npos + 1 wraps to 0, so the whole string is parsed.
std::string query_value(const std::string& url, const std::string& name) {
  for (auto& [k, v] : parse_form_urlencoded(url.substr(url.find('?') + 1)))
    if (k == name) return v;
  return "";
}

TEST(DevServiceEndToEnd, GoogleSignInThroughTheConsentStandIn) {
  Stack s;
  // google_login does not return until the browser callback arrives, so it runs on another thread
  // while the test acts as the browser.
  auto signing_in = std::async(std::launch::async, [&] { return s.host.invoke("google_login"); });

  std::string url;
  auto auth = std::pair<std::string, std::string>{"Authorization", "Bearer " + s.host.token()};
  // Polls the host's list of URLs it asked to open, up to 200 times at 25 ms, about 5 seconds in
  // all.
  for (int i = 0; i < 200 && url.empty(); ++i) {
    json urls = json::parse(s.host.request("GET", "/test/browser", "", {auth}).second)["ok"];
    if (!urls.empty())
      url = urls[0];
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(url.starts_with(s.service.origin() + "/o/oauth2/v2/auth?client_id=dev-client&")) << url;

  httplib::SSLClient consent("127.0.0.1", s.service.port());
  consent.set_ca_cert_path(s.service.ca().c_str());
  auto page = consent.Get(url.substr(s.service.origin().size()));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<form"), std::string::npos);

  std::string form;
  for (const char* key : {"client_id", "redirect_uri", "code_challenge", "state"})
    form += std::string(key) + "=" + form_urlencode(query_value(url, key)) + "&";
  form += "email=gee%40example.com&name=Gee&decision=allow";
  auto decided = consent.Post("/o/oauth2/v2/auth/consent", form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(decided);
  ASSERT_EQ(decided->status, 302);
  std::string location = decided->get_header_value("Location");
  std::string redirect = query_value(url, "redirect_uri");
  // The redirect must go to the address the host supplied, with the result in the query.
  ASSERT_TRUE(location.starts_with(redirect + "?")) << location;

  auto parsed = parse_url(location);
  ASSERT_TRUE(parsed && parsed->port);
  // The callback listener is plain HTTP on loopback, at the port taken from the redirect.
  httplib::Client loopback("127.0.0.1", std::stoi(*parsed->port));
  auto callback = loopback.Get(parsed->path + "?" + parsed->query.value_or(""));
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->status, 200);
  EXPECT_NE(callback->body.find("Google response received"), std::string::npos);

  // The login call can finish only after the callback page above has been served.
  ASSERT_EQ(signing_in.get(), kOk);
  json account = s.host.invoke("session")["ok"]["account"];
  EXPECT_EQ(account["email"], "gee@example.com");
  EXPECT_EQ(account["role"], "administrator");
}

}  // namespace
}  // namespace velmar
