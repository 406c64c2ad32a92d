// The business profile: member checks, the `save_business_profile` command
// against a scripted CRM service, and a sign-out or account switch while the
// service is answering.
#include <gtest/gtest.h>

#include "account/session_status.h"
#include "app/commands_business_profile.h"
#include "app_fixture.h"
#include "fake_service.h"
#include "platform/https_client.h"

namespace velmar {
namespace {

using testing::Exchange;
using testing::http_response;
using testing::InProcessApp;
using testing::ScriptedServer;
using testing::test_account;
using testing::test_pki;

// Every member takes any json, so a case can pass null or a number to reach the type checks.
json profile(json name = "Acme", json phone = "", json address = "", json logo = "") {
  return json{{"name", name}, {"phone", phone}, {"address", address}, {"logo", logo}};
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The cases prove the order: `profile(" ", nullptr)` reports the blank name, not the null phone,
// so the name is read first.
TEST(BusinessProfile, ChecksMembersInOrder) {
  struct Case {
    json value;
    std::string result;  // the saved text, or the error text
  };
  const std::string png = "data:image/png;base64,";
  // Name, phone and address are trimmed, and so are the bytes after Acme; the newline inside the
  // address stays. The saved text has sorted keys. The name limit counts bytes: 160 'n' pass and
  // 161 fail, and 54 three-byte characters (162 bytes) fail too. The logo prefix is
  // case-sensitive, and an empty payload is accepted. Both prefixes are 23 bytes, so the webp logo
  // is exactly 2,800,000 bytes and passes, while the jpeg one is 2,800,001 bytes and fails.
  const Case cases[] = {
      {profile(" \t Acme\xE3\x80\x80", " 077 ", "\n1 Main St\nColombo \n", " " + png + "AAAA "),
       R"({"address":"1 Main St\nColombo","logo":"data:image/png;base64,AAAA","name":"Acme","phone":"077"})"},
      {profile(std::string(160, 'n')),
       R"({"address":"","logo":"","name":")" + std::string(160, 'n') + R"(","phone":""})"},
      {profile(std::string(161, 'n')), "name is too long."},
      {profile(repeat("\xE0\xB6\x85", 54)), "name is too long."},
      {profile("   "), "Enter a business name."},
      {profile(" ", nullptr), "Enter a business name."},
      {profile("Acme", nullptr), "Invalid phone."},
      {profile("Acme", 771234567), "Invalid phone."},
      {profile("Acme", std::string(41, '1')), "phone is too long."},
      {profile("Acme", "", std::string(501, 'a')), "address is too long."},
      {profile("Acme", "", "", "data:image/gif;base64,R0lG"), "Choose a PNG, JPG or WebP logo."},
      {profile("Acme", "", "", "DATA:IMAGE/PNG;BASE64,AAAA"), "Choose a PNG, JPG or WebP logo."},
      {profile("Acme", "", "", png), R"({"address":"","logo":"data:image/png;base64,","name":"Acme","phone":""})"},
      {profile("Acme", "", "", "data:image/webp;base64," + std::string(2'800'000 - 23, 'A')), "ok"},
      {profile("Acme", "", "", "data:image/jpeg;base64," + std::string(2'800'000 - 22, 'A')), "logo is too long."},
      {json::array(), "Invalid name."},
      {json{{"name", "Acme"}, {"phone", ""}, {"address", ""}}, "Invalid logo."},
  };
  for (const Case& c : cases) {
    auto read = read_business_profile(c.value);
    std::string got = read ? saved_profile_text(*read) : read.error().text;
    // "ok" marks a case whose saved text is too long to spell out; a failure prints only its first
    // 60 characters.
    if (c.result == "ok")
      EXPECT_TRUE(read) << got.substr(0, 60);
    else
      EXPECT_EQ(got, c.result) << c.value.dump().substr(0, 80);
  }
}

// Only this reply confirms a save: a string "true", `false` or status 201 is refused below.
const char* kConfirmed = R"({"success":true})";

TEST(SaveBusinessProfile, SendsUnderTheTokenAndSavesForTheWorkspace) {
  ScriptedServer server(test_pki().trusted, [](Exchange& e) { e.write(http_response(200, kConfirmed)); });
  InProcessApp app(server.origin());
  app.sign_in(test_account("ws-1", "u-1"));

  // The name reaches the setting already trimmed, stored under a key that carries the workspace
  // id.
  ASSERT_EQ(app.invoke("save_business_profile", {{"profile", profile(" Acme ", "077", "", "")}}), Reply(nullptr));
  std::string saved = R"({"address":"","logo":"","name":"Acme","phone":"077"})";
  EXPECT_EQ(app.setting("business-profile:ws-1"), saved);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string installation;
  {
    auto state = lock_workspace(app.lock());
    installation = (*state)->installation_id;
    // The session status exposes the saved profile as parsed JSON, equal to the stored text.
    ASSERT_OK_AND_GET(status, session_status(**state, true));
    EXPECT_EQ(status["businessProfile"], json::parse(saved));
  }
  EXPECT_TRUE(requests[0].starts_with("POST /api/crm/profile HTTP/1.1\r\n"));
  EXPECT_NE(requests[0].find("\r\nAuthorization: Bearer token-u-1\r\n"), std::string::npos) << requests[0];
  // The request body is the profile plus installationId, with keys in sorted order, so
  // installationId falls between address and logo.
  EXPECT_TRUE(requests[0].ends_with(R"({"address":"","installationId":")" + installation +
                                    R"(","logo":"","name":"Acme","phone":"077"})"))
      << requests[0];
}

TEST(SaveBusinessProfile, RefusalsAndUnconfirmedRepliesSaveNothing) {
  struct Case {
    std::string role;
    json value;
    std::string response;
    std::string text;
    bool sent;
  };
  // A salesperson is refused before the profile is read, even an array. A bad profile is refused
  // before sending. Otherwise a reply saves only with status 200 and boolean success true. On
  // failure the text is the reply's error, then its message, then a status text.
  const Case cases[] = {
      {"salesperson", json::array(), "", "Administrator access is required.", false},
      {"administrator", profile(""), "", "Enter a business name.", false},
      {"administrator", profile(), http_response(200, R"({"success":false,"error":"Quota reached."})"),
       "Quota reached.", true},
      {"administrator", profile(), http_response(200, R"({"success":false})"), "CRM service returned HTTP 200.", true},
      {"administrator", profile(), http_response(200, R"({"success":"true"})"), "CRM service returned HTTP 200.", true},
      {"administrator", profile(), http_response(201, kConfirmed), "CRM service returned HTTP 201.", true},
      {"administrator", profile(), http_response(401, R"({"message":"Session expired."})"), "Session expired.", true},
  };
  for (const Case& c : cases) {
    ScriptedServer server(test_pki().trusted, [&](Exchange& e) { e.write(c.response); });
    InProcessApp app(server.origin());
    app.sign_in(test_account("ws-1", "u-1", c.role));
    EXPECT_EQ(app.invoke("save_business_profile", {{"profile", c.value}}), Reply(std::unexpected(c.text)));
    EXPECT_EQ(app.setting("business-profile:ws-1"), std::nullopt);
    EXPECT_EQ(server.requests().size(), c.sent ? 1u : 0u) << c.text;
  }
  // Nothing answers on port 9; with no account signed in, the command refuses with
  // kSignInRequired.
  InProcessApp signed_out("https://127.0.0.1:9");
  EXPECT_EQ(signed_out.invoke("save_business_profile", {{"profile", profile()}}),
            Reply(std::unexpected(std::string(kSignInRequired))));
}

TEST(SaveBusinessProfile, SignOutOrAccountSwitchWhileTheServiceAnswers) {
  struct Case {
    std::optional<Account> meanwhile;  // none: signed out
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, kSignInRequired},
      {test_account("ws-2", "u-1"), "Workspace changed; retry."},
      {test_account("ws-1", "u-2"), "Workspace changed; retry."},
  };
  for (const Case& c : cases) {
    // The handler needs the app, but the app needs the server's origin, so the pointer is set once
    // the app exists.
    InProcessApp* app_ptr = nullptr;
    ScriptedServer server(test_pki().trusted, [&](Exchange& e) {
      // The command holds no lock while it waits for this answer.
      auto state = lock_workspace(app_ptr->lock());
      if (c.meanwhile)
        ASSERT_TRUE(complete_sign_in(**state, *c.meanwhile));
      else
        ASSERT_TRUE(clear_session(**state));
      e.write(http_response(200, kConfirmed));
    });
    InProcessApp app(server.origin());
    app_ptr = &app;
    app.sign_in(test_account("ws-1", "u-1"));
    // A confirmed reply is still refused once the account changed; the same workspace with another
    // user (u-2) counts as a change too.
    EXPECT_EQ(app.invoke("save_business_profile", {{"profile", profile()}}), Reply(std::unexpected(c.text)));
    EXPECT_EQ(app.setting("business-profile:ws-1"), std::nullopt);
    // Nothing is saved under either workspace, so the profile does not follow the switch.
    EXPECT_EQ(app.setting("business-profile:ws-2"), std::nullopt);
  }
}

}  // namespace
}  // namespace velmar
