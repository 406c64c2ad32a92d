// The development CRM service's own checks: the consent stand-in sends the
// browser only to a loopback callback, and a Google code is exchanged once,
// for the client, redirect address and PKCE verifier it was issued for.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "base/json.h"
#include "devservice/dev_service.h"
#include "fake_service.h"
#include "platform/crypto.h"
#include "platform/url.h"
#include "support.h"

namespace velmar {
namespace {

using testing::TempDir;
using testing::test_pki;

class RunningService {
 public:
  RunningService() : service_(dir_.path(), test_pki().trusted.certificate, test_pki().trusted.key) {
    auto port = service_.bind(0);
    if (!port) throw std::runtime_error(port.error().text);
    port_ = *port;
    thread_ = std::thread([this] { service_.listen(); });
  }
  ~RunningService() {
    service_.stop();
    thread_.join();
  }
  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    c->set_ca_cert_path(test_pki().trusted.ca.c_str());
    return c;
  }

 private:
  TempDir dir_;
  devservice::DevService service_;
  int port_ = 0;
  std::thread thread_;
};

const std::string kVerifier = std::string(72, 'v');
const std::string kRedirect = "http://127.0.0.1:4567/oauth/callback";

std::string consent_form(const std::string& redirect, const std::string& decision) {
  return "client_id=cid&redirect_uri=" + form_urlencode(redirect) +
         "&code_challenge=" + base64url_encode(sha256(kVerifier)) +
         "&state=st-1&email=gee%40example.com&name=Gee&decision=" + decision;
}

TEST(DevService, ConsentRedirectsOnlyToTheLoopbackCallback) {
  RunningService service;
  auto client_ptr = service.client();
  auto& client = *client_ptr;
  const char* form = "application/x-www-form-urlencoded";
  for (std::string redirect : {"http://evil.example/oauth/callback", "https://127.0.0.1:4567/oauth/callback",
                               "http://127.0.0.1:4567/other", "http://127.0.0.1/oauth/callback"}) {
    auto res = client.Post("/o/oauth2/v2/auth/consent", consent_form(redirect, "allow"), form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << redirect;
  }
  auto denied = client.Post("/o/oauth2/v2/auth/consent", consent_form(kRedirect, "deny"), form);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 302);
  EXPECT_EQ(denied->get_header_value("Location"), kRedirect + "?error=access_denied&state=st-1");
}

TEST(DevService, ExchangesACodeOnceForItsVerifierClientAndRedirect) {
  RunningService service;
  auto client_ptr = service.client();
  auto& client = *client_ptr;
  auto code = [&] {
    auto res = client.Post("/o/oauth2/v2/auth/consent", consent_form(kRedirect, "allow"),
                           "application/x-www-form-urlencoded");
    std::string location = res ? res->get_header_value("Location") : "";
    for (auto& [k, v] : parse_form_urlencoded(location.substr(location.find('?') + 1)))
      if (k == "code") return v;
    return std::string();
  };
  auto exchange = [&](const std::string& c, const std::string& verifier, const std::string& client_id,
                      const std::string& redirect) {
    json body = {{"code", c},         {"codeVerifier", verifier}, {"clientId", client_id},
                 {"redirectUri", redirect}, {"device", json::object()}};
    auto res = client.Post("/api/crm/auth/google/exchange", body.dump(), "application/json");
    return res ? std::make_pair(res->status, json::parse(res->body, nullptr, false)) : std::make_pair(0, json());
  };
  const json unverified = {{"error", "The Google authorization could not be verified."}};
  const json invalid = {{"error", "The Google authorization code is invalid or has expired."}};

  EXPECT_EQ(exchange("made-up", kVerifier, "cid", kRedirect), std::make_pair(400, invalid));
  EXPECT_EQ(exchange(code(), std::string(72, 'w'), "cid", kRedirect), std::make_pair(400, unverified));
  EXPECT_EQ(exchange(code(), kVerifier, "other", kRedirect), std::make_pair(400, unverified));
  EXPECT_EQ(exchange(code(), kVerifier, "cid", "http://127.0.0.1:4568/oauth/callback"),
            std::make_pair(400, unverified));

  std::string good = code();
  auto [status, reply] = exchange(good, kVerifier, "cid", kRedirect);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["user"]["email"], "gee@example.com");
  EXPECT_EQ(reply["user"]["role"], "administrator");
  EXPECT_EQ(exchange(good, kVerifier, "cid", kRedirect), std::make_pair(400, invalid));
}

TEST(DevService, ProfileNeedsAnIssuedToken) {
  RunningService service;
  auto client_ptr = service.client();
  auto& client = *client_ptr;
  json profile = {{"installationId", "i"}, {"name", "Acme"}, {"phone", ""}, {"address", ""}, {"logo", ""}};
  auto anonymous = client.Post("/api/crm/profile", profile.dump(), "application/json");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  httplib::Headers forged = {{"Authorization", "Bearer forged"}};
  auto forged_res = client.Post("/api/crm/profile", forged, profile.dump(), "application/json");
  ASSERT_TRUE(forged_res);
  EXPECT_EQ(forged_res->status, 401);
}

}  // namespace
}  // namespace velmar
