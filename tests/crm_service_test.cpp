// The CRM service client: failure texts, the Account a sign-in reply yields,
// and the transport against a scripted HTTPS server with a test CA.
#include <gtest/gtest.h>

#include "account/crm_service.h"
#include "fake_service.h"
#include "platform/https_client.h"
#include "platform/loopback.h"
#include "support.h"

namespace velmar {
namespace {

using testing::Exchange;
using testing::http_response;
using testing::ScriptedServer;
using testing::test_pki;

// The client trusts only the test CA's certificate, so servers using other CAs fail the handshake;
// the default time-out is 5 s.
CrmServiceSettings settings_for(const std::string& origin,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return CrmServiceSettings{origin, test_pki().trusted_pem, timeout};
}

TEST(ServiceFailureText, PrefersErrorThenMessageThenStatus) {
  struct Case {
    std::uint16_t status;
    json body;
    std::string text;
  };
  // A string error wins even when empty; a non-string error falls through to message. Without
  // either, 401 and 403 read as refused authorization and 404 as an unavailable endpoint. Other
  // codes, and bodies that are not objects (the 502 array), give the plain status text.
  const Case cases[] = {
      {401, {{"error", "Bad password."}, {"message", "ignored"}}, "Bad password."},
      {400, {{"error", ""}, {"message", "ignored"}}, ""},
      {401, {{"message", "Try later."}}, "Try later."},
      {500, {{"error", 7}, {"message", "Down for maintenance."}}, "Down for maintenance."},
      {401, json::object(), "CRM service rejected authorization (HTTP 401)."},
      {403, {{"error", 7}}, "CRM service rejected authorization (HTTP 403)."},
      {404, nullptr, "CRM service endpoint is unavailable (HTTP 404)."},
      {302, nullptr, "CRM service returned HTTP 302."},
      {200, {{"success", false}}, "CRM service returned HTTP 200."},
      {502, json::array({json{{"error", "not an object"}}}), "CRM service returned HTTP 502."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(service_failure_text(ServiceReply{c.status, c.body}), c.text) << c.status << " " << c.body.dump();
}

json sign_in_reply(json picture = nullptr, std::string role = "administrator") {
  json user = {{"id", "u-1"}, {"name", "Ann Perera"}, {"email", "ann@example.com"}, {"role", role}};
  // The picture member is left out when null, so the first test reads a reply without one.
  if (!picture.is_null()) user["picture"] = picture;
  return json{{"token", "tok"}, {"user", user}, {"workspace", {{"id", "ws-1"}, {"name", "Acme"}}}};
}

TEST(AccountFromSignInReply, ReadsTheAccount) {
  ASSERT_OK_AND_GET(account, account_from_sign_in_reply(sign_in_reply(nullptr, "salesperson")));
  EXPECT_EQ(account, (Account{"ws-1", "u-1", "tok", "Ann Perera", "ann@example.com", std::nullopt, "salesperson"}));
}

TEST(AccountFromSignInReply, KeepsOnlyGoogleUserContentPictures) {
  struct Case {
    json picture;
    std::optional<std::string> kept;
  };
  // Only https addresses on hosts lh3 to lh6 are kept; lh2, lh7, look-alike hosts and host names
  // inside the path are dropped. The host is lowercased, an explicit :443 is removed and an empty
  // path becomes "/". Any user part or other port drops the picture. Neither a non-URL nor a
  // number fails the sign-in: picture is just left empty.
  const Case cases[] = {
      {"https://lh3.googleusercontent.com/a/photo=s96-c", "https://lh3.googleusercontent.com/a/photo=s96-c"},
      {"https://LH6.GoogleUserContent.com/x", "https://lh6.googleusercontent.com/x"},
      {"https://lh4.googleusercontent.com:443/x", "https://lh4.googleusercontent.com/x"},
      {"https://lh5.googleusercontent.com", "https://lh5.googleusercontent.com/"},
      {"http://lh3.googleusercontent.com/x", std::nullopt},
      {"https://lh2.googleusercontent.com/x", std::nullopt},
      {"https://lh7.googleusercontent.com/x", std::nullopt},
      {"https://lh3.googleusercontent.com.evil.example/x", std::nullopt},
      {"https://evil.example/lh3.googleusercontent.com", std::nullopt},
      {"https://user@lh3.googleusercontent.com/x", std::nullopt},
      {"https://user:pw@lh3.googleusercontent.com/x", std::nullopt},
      {"https://lh3.googleusercontent.com:8443/x", std::nullopt},
      {"not a url", std::nullopt},
      {42, std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_OK_AND_GET(account, account_from_sign_in_reply(sign_in_reply(c.picture)));
    EXPECT_EQ(account.picture, c.kept) << c.picture.dump();
  }
}

TEST(AccountFromSignInReply, RefusesIncompleteReplies) {
  struct Case {
    json body;
    std::string text;
  };
  // Each case breaks one member of an otherwise complete reply, found by JSON pointer.
  auto with = [](const json::json_pointer& at, json value) {
    json body = sign_in_reply();
    body[at] = std::move(value);
    return body;
  };
  json no_token = sign_in_reply();
  no_token.erase("token");
  // Members are checked as workspace id, user id, token, name, e-mail, then role; a null body
  // fails at the first. A workspace that is a string instead of an object counts as no id. Role
  // matching is case-sensitive, so "Administrator" is unknown.
  const Case cases[] = {
      {nullptr, "The CRM service reply has no workspace id."},
      {with("/workspace/id"_json_pointer, ""), "The CRM service reply has no workspace id."},
      {with("/workspace"_json_pointer, "ws-1"), "The CRM service reply has no workspace id."},
      {with("/user/id"_json_pointer, ""), "The CRM service reply has no user id."},
      {with("/user/id"_json_pointer, 5), "The CRM service reply has no user id."},
      {no_token, "The CRM service reply has no profile token."},
      {with("/token"_json_pointer, ""), "The CRM service reply has no profile token."},
      {with("/user/name"_json_pointer, nullptr), "The CRM service reply has no user name."},
      {with("/user/email"_json_pointer, 1), "The CRM service reply has no e-mail address."},
      {with("/user/role"_json_pointer, "owner"), "The CRM service reply has no known role."},
      {with("/user/role"_json_pointer, "Administrator"), "The CRM service reply has no known role."},
  };
  for (const Case& c : cases) {
    auto account = account_from_sign_in_reply(c.body);
    ASSERT_FALSE(account) << c.body.dump();
    EXPECT_EQ(account.error().text, c.text) << c.body.dump();
  }
}

TEST(CallCrmService, ReadsStatusAndBody) {
  struct Case {
    std::string response;
    std::uint16_t status;
    json body;
  };
  // A body that is not JSON, or is empty, becomes null while the status is kept.
  const Case cases[] = {
      {http_response(201, R"({"a":[1,2]})"), 201, {{"a", {1, 2}}}},
      {http_response(500, "<html>Server error</html>"), 500, nullptr},
      {http_response(200, ""), 200, nullptr},
      {http_response(302, "", "Location: /api/crm/elsewhere\r\n"), 302, nullptr},
  };
  for (const Case& c : cases) {
    ScriptedServer server(test_pki().trusted, [&](Exchange& e) { e.write(c.response); });
    ASSERT_OK_AND_GET(reply, call_crm_service(settings_for(server.origin()), json::object(), kLoginPath, std::nullopt));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body) << c.response.substr(0, 40);
    // One request for the 302 case shows the Location header is not followed.
    EXPECT_EQ(server.requests().size(), 1u);  // a redirect is not followed
  }
}

TEST(CallCrmService, SaysWhenTheReplyPassesTheCap) {
  // A sign-in reply that echoes a 2 MB name is refused as too large, not read
  // as a reply without a workspace id. A reply of exactly 1 MiB still reads.
  json account = {
      {"token", "t"},
      {"workspace", {{"id", "w"}, {"name", "Acme"}}},
      {"user", {{"id", "u"}, {"name", std::string(2'000'000, 'n')}, {"email", "a@b.c"}, {"role", "administrator"}}}};
  // The cap applies whatever the status: a 400 reply over it is refused the same way as a 201.
  for (int status : {201, 400}) {
    ScriptedServer server(test_pki().trusted, [&](Exchange& e) { e.write(http_response(status, account.dump())); });
    auto reply = call_crm_service(settings_for(server.origin()), json::object(), kSignupPath, std::nullopt);
    ASSERT_FALSE(reply) << status;
    EXPECT_EQ(reply.error().text, "The CRM service reply was too large (over 1 MiB).");
  }
  // "{}" plus 1,048,574 spaces is exactly 1,048,576 bytes, one MiB, and still parses as an empty
  // object.
  std::string at_cap = "{}" + std::string(1024 * 1024 - 2, ' ');
  ScriptedServer server(test_pki().trusted, [&](Exchange& e) { e.write(http_response(200, at_cap)); });
  ASSERT_OK_AND_GET(reply, call_crm_service(settings_for(server.origin()), json::object(), kLoginPath, std::nullopt));
  EXPECT_EQ(reply.body, json::object());
}

TEST(CallCrmService, SendsCompactSortedJsonWithBearerOnlyWhenGiven) {
  ScriptedServer server(test_pki().trusted, [](Exchange& e) { e.write(http_response(200, "{}")); });
  // Keys are sorted at every depth and no spacing is added, while the spaces inside the string
  // value are kept.
  json body = {{"zeta", "z"}, {"alpha", {{"b", 1}, {"a", " spaced "}}}};
  ASSERT_TRUE(call_crm_service(settings_for(server.origin()), body, kProfilePath, std::string("t0k")));
  // The path in the base is dropped; the request still goes to the login path.
  ASSERT_TRUE(call_crm_service(settings_for(server.origin() + "/ignored/path"), body, kLoginPath, std::nullopt));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string expected_body = R"({"alpha":{"a":" spaced ","b":1},"zeta":"z"})";
  EXPECT_TRUE(requests[0].starts_with("POST /api/crm/profile HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nAuthorization: Bearer t0k\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nContent-Length: " + std::to_string(expected_body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n" + expected_body));
  EXPECT_TRUE(requests[1].starts_with("POST /api/crm/auth/login HTTP/1.1\r\n")) << requests[1];
  EXPECT_EQ(requests[1].find("Authorization"), std::string::npos);
  // Without an Expect header, the body goes out with the headers instead of waiting for a 100
  // Continue.
  EXPECT_EQ(requests[1].find("Expect:"), std::string::npos);
}

TEST(CallCrmService, TransportFailures) {
  using namespace std::chrono_literals;
  {  // no answer within the time-out
    ScriptedServer server(test_pki().trusted, [](Exchange& e) { e.hold(5s); });
    // The server holds the connection for 5 s against a 400 ms time-out, and the result is the
    // unreachable text.
    auto reply = call_crm_service(settings_for(server.origin(), 400ms), json::object(), kLoginPath, std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text, kCrmUnreachable);
  }
  {  // the headers in time, then a body that stalls: the status stands
    ScriptedServer server(test_pki().trusted, [](Exchange& e) {
      // Content-Length promises 100 bytes but only 9 arrive; after the 1.5 s time-out the 401 is
      // still returned, with a null body.
      e.write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n\r\n{\"error\":");
      e.hold(5s);
    });
    ASSERT_OK_AND_GET(
        reply, call_crm_service(settings_for(server.origin(), 1500ms), json::object(), kLoginPath, std::nullopt));
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, nullptr);
  }
  {  // a certificate from an authority the client does not trust
    // With a certificate from the other authority the handshake fails, so the server never records
    // a request.
    ScriptedServer server(test_pki().other, [](Exchange& e) { e.write(http_response(200, "{}")); });
    auto reply = call_crm_service(settings_for(server.origin()), json::object(), kLoginPath, std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text, kCrmUnreachable);
    EXPECT_TRUE(server.requests().empty());
  }
  {  // nothing listening
    ASSERT_OK_AND_GET(listener, LoopbackListener::bind());
    ASSERT_OK_AND_GET(port, listener.port());
    // Binding and then closing leaves a port that nothing listens on.
    listener.close();
    auto reply = call_crm_service(settings_for("https://127.0.0.1:" + std::to_string(port)), json::object(), kLoginPath,
                                  std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text, kCrmUnreachable);
  }
}

TEST(CallCrmService, RefusesMissingOrInsecureBaseWithoutConnecting) {
  ASSERT_OK_AND_GET(listener, LoopbackListener::bind());
  ASSERT_OK_AND_GET(port, listener.port());
  // Non-blocking, accept returns at once with nothing when no client connected, instead of
  // waiting.
  ASSERT_TRUE(listener.set_nonblocking());
  std::string host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string base;
    std::string text;
  };
  // An empty base, a base whose scheme is not exactly https (even "HTTP"), and a base with no host
  // are each refused with their own text.
  const Case cases[] = {
      {"", kCrmNotConfigured},         {"http://" + host, kCrmInsecure},        {"HTTP://" + host, kCrmInsecure},
      {"ftp://" + host, kCrmInsecure}, {"https://", "No host part in the URL"},
  };
  for (const Case& c : cases) {
    auto reply = call_crm_service(settings_for(c.base), json::object(), kLoginPath, std::nullopt);
    ASSERT_FALSE(reply) << c.base;
    EXPECT_EQ(reply.error().text, c.text) << c.base;
  }
  // An empty accept shows none of the refused bases opened a connection to the listener.
  ASSERT_OK_AND_GET(accepted, listener.accept());
  EXPECT_FALSE(accepted.has_value()) << "a connection was attempted";
}

}  // namespace
}  // namespace velmar
