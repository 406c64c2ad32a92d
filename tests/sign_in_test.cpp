// Password sign-in and sign-up through the `login` command, against a
// scripted CRM service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>
#include <fstream>

#include "app_fixture.h"
#include "backup/backup.h"
#include "db/workspace.h"
#include "fake_service.h"
#include "platform/crypto.h"
#include "platform/https_client.h"

namespace velmar {
namespace {

using testing::Exchange;
using testing::http_response;
using testing::InProcessApp;
using testing::ScriptedServer;
using testing::test_account;
using testing::test_pki;

// A successful auth reply: a token, the user's profile and the workspace. The tests expect these
// values in the saved Account and expect a database for ws-9 to appear.
const char* kReply =
    R"({"token":"tok-9","user":{"id":"u-9","name":"Ann Perera","email":"ann@example.com","role":"salesperson",)"
    R"("picture":"https://lh3.googleusercontent.com/a/pic"},"workspace":{"id":"ws-9","name":"Acme"}})";

// The email has surrounding spaces and mixed case and the password holds a space, so the tests can
// check that both are sent exactly as typed. `signup` picks the endpoint. `address` appears in
// neither request body.
json login_args(bool signup) {
  return json{{"email", " Ann@Example.com "}, {"password", "pa ss"}, {"name", "Ann"},
              {"companyName", "Acme"},        {"phone", ""},         {"country", ""},
              {"address", "1 Main St"},       {"signup", signup}};
}

// Reads the installation id under the workspace lock, so the expected device object matches the
// one the app sent.
std::string installation_id(InProcessApp& app) {
  auto state = lock_workspace(app.lock());
  return (*state)->installation_id;
}

TEST(Login, SendsTheSignInAndSignUpRequestsAsTyped) {
  // Every request is answered with 201, so both calls succeeding shows that 201 counts as success,
  // not just 200.
  ScriptedServer server(test_pki().trusted, [](Exchange& e) { e.write(http_response(201, kReply)); });
  InProcessApp app(server.origin());
  ASSERT_EQ(app.invoke("login", login_args(false)), Reply(nullptr));
  ASSERT_EQ(app.invoke("login", login_args(true)), Reply(nullptr));

  // Keys are in alphabetical order here and in the expected bodies, matching the compact sorted
  // JSON the client sends.
  std::string device = R"({"appVersion":"1.0.0","installationId":")" + installation_id(app) +
                       R"(","mode":"desktop","platform":"linux"})";
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /api/crm/auth/login HTTP/1.1\r\n"));
  // A sign-in body carries only device, email and password. The sign-up body below adds
  // companyName, country, name and phone, but not address.
  EXPECT_TRUE(
      requests[0].ends_with("\r\n\r\n{\"device\":" + device + R"(,"email":" Ann@Example.com ","password":"pa ss"})"))
      << requests[0];
  EXPECT_TRUE(requests[1].starts_with("POST /api/crm/auth/signup HTTP/1.1\r\n"));
  EXPECT_TRUE(
      requests[1].ends_with("\r\n\r\n"
                            R"({"companyName":"Acme","country":"","device":)" +
                            device + R"(,"email":" Ann@Example.com ","name":"Ann","password":"pa ss","phone":""})"))
      << requests[1];
  // The app is not signed in here, and neither request may carry an Authorization header.
  for (const auto& request : requests) EXPECT_EQ(request.find("Authorization"), std::string::npos);
}

TEST(Login, SuccessSavesTheAccountAndOpensItsWorkspace) {
  // A 200 whose body also carries "error" is still a success.
  json reply = json::parse(kReply);
  reply["error"] = "ignored";
  ScriptedServer server(test_pki().trusted, [&](Exchange& e) { e.write(http_response(200, reply.dump())); });
  InProcessApp app(server.origin());
  // A prior sign-in to ws-1 makes the test show that success replaces the saved account rather
  // than just creating one.
  app.sign_in(test_account("ws-1", "u-1"));

  ASSERT_EQ(app.invoke("login", login_args(false)), Reply(nullptr));
  // Every Account field comes from kReply: the workspace and user ids, the token, and the user's
  // name, email, picture and role.
  EXPECT_EQ(app.saved_account(), (Account{"ws-9", "u-9", "tok-9", "Ann Perera", "ann@example.com",
                                          "https://lh3.googleusercontent.com/a/pic", "salesperson"}));
  EXPECT_TRUE(std::filesystem::exists(db::workspace_file(app.data_dir(), "ws-9")));
}

// Another instance's restore of the workspace, killed once decided (its
// record written, the old journal gone), is finished before the sign-in opens
// the workspace: opening it touches the file the restore was decided over,
// which would leave the old file in place without its journal for good.
TEST(Login, FinishesADecidedRestoreOfTheWorkspaceBeforeOpeningIt) {
  ScriptedServer server(test_pki().trusted, [](Exchange& e) { e.write(http_response(200, kReply)); });
  InProcessApp app(server.origin());
  const std::filesystem::path live = db::workspace_file(app.data_dir(), "ws-9");
  // A folder in `workspaces` named with the restoring prefix and a fresh uuid, where a restore
  // keeps the file it is about to move in.
  const std::filesystem::path leftover =
      app.data_dir() / "workspaces" / (std::string(backup::kRestoringPrefix) + uuid_v4());
  {
    // The copy taken into the leftover folder holds 'restored'. The live file is then changed to
    // 'old', so the two files differ and the test can tell which one ends up live.
    auto workspace = db::open_workspace(app.data_dir(), "ws-9");
    ASSERT_TRUE(workspace) << workspace.error().text;
    ASSERT_TRUE(workspace->exec("INSERT INTO events(entity,record,message) VALUES('lead',1,'restored')"));
    std::filesystem::create_directory(leftover);
    std::filesystem::copy_file(live, leftover / live.filename());
    ASSERT_TRUE(workspace->exec("UPDATE events SET message='old'"));
  }
  // The restore's record, as its instance wrote it: the workspace's folder,
  // the file's name, the file's inode, size, modification and change times,
  // and the SHA-256 of its bytes.
  struct stat st {};
  ASSERT_EQ(::stat(live.c_str(), &st), 0);
  // The nanoseconds are padded to nine digits, so tv_sec 12 with tv_nsec 5 is written as
  // "12.000000005". The record describes the live file as it stands after the 'old' update.
  std::ofstream(leftover / "restore-decided")
      << fmt::format("{}\n{}\n{} {} {}.{:09} {}.{:09}\n{}\n", live.parent_path().filename().native(),
                     live.filename().native(), st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec, st.st_ctim.tv_nsec, sha256_hex(testing::read_file(live)));

  ASSERT_EQ(app.invoke("login", login_args(false)), Reply(nullptr));
  auto now = db::Db::open(live.string(), db::kReadOnly);
  ASSERT_TRUE(now);
  // Only 'restored' is left, so the copy replaced the live file before login opened it, and the
  // leftover folder was removed.
  EXPECT_EQ(now->query_text("SELECT group_concat(message) FROM events").value_or("?"), "restored");
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST(Login, FailuresLeaveTheSavedSignInAndWorkspacesAlone) {
  using namespace std::chrono_literals;
  struct Case {
    std::function<void(Exchange&)> answer;
    std::string text;
  };
  // A 400 with an "error" field shows that text verbatim. A 401 and a 500 give fixed texts with
  // the status. A 200 without a workspace fails. A server that holds past the client's timeout
  // gives kCrmUnreachable.
  const Case cases[] = {
      {[](Exchange& e) { e.write(http_response(400, R"({"error":"That e-mail address is taken."})")); },
       "That e-mail address is taken."},
      {[](Exchange& e) { e.write(http_response(401, "")); }, "CRM service rejected authorization (HTTP 401)."},
      {[](Exchange& e) { e.write(http_response(500, "<h1>oops</h1>")); }, "CRM service returned HTTP 500."},
      {[](Exchange& e) { e.write(http_response(200, R"({"token":"t"})")); },
       "The CRM service reply has no workspace id."},
      {[](Exchange& e) { e.hold(3s); }, kCrmUnreachable},
  };
  for (const Case& c : cases) {
    ScriptedServer server(test_pki().trusted, c.answer);
    InProcessApp app(server.origin());
    // The timeout is shorter than the 3 s hold, so the last case fails after half a second instead
    // of waiting out the server.
    app.crm.timeout = 500ms;
    Account before = test_account("ws-1", "u-1");
    app.sign_in(before);

    EXPECT_EQ(app.invoke("login", login_args(false)), Reply(std::unexpected(c.text)));
    // After any failure, both the previous sign-in and the workspace folder stay as they were: no
    // ws-9 database is made.
    EXPECT_EQ(app.saved_account(), before);
    EXPECT_FALSE(std::filesystem::exists(db::workspace_file(app.data_dir(), "ws-9")));
  }
}

TEST(Login, WorkspaceThatCannotBeCreatedSavesNoSignIn) {
  ScriptedServer server(test_pki().trusted, [](Exchange& e) { e.write(http_response(200, kReply)); });
  InProcessApp app(server.origin());
  Account before = test_account("ws-1", "u-1");
  app.sign_in(before);
  // A folder where the new workspace's database file belongs.
  std::filesystem::create_directories(db::workspace_file(app.data_dir(), "ws-9"));

  Reply reply = app.invoke("login", login_args(false));
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().empty());
  // The account is saved only after its workspace opens, so the earlier sign-in survives.
  EXPECT_EQ(app.saved_account(), before);
}

TEST(Login, BrokenLockSendsNothing) {
  ScriptedServer server(test_pki().trusted, [](Exchange& e) { e.write(http_response(200, kReply)); });
  InProcessApp app(server.origin());
  // With the lock broken, login returns kWorkspaceUnavailable without contacting the server, so
  // the lock is checked before any request is sent.
  app.lock().mark_broken();
  EXPECT_EQ(app.invoke("login", login_args(false)), Reply(std::unexpected(std::string(kWorkspaceUnavailable))));
  EXPECT_TRUE(server.requests().empty());
}

TEST(Login, BuildWithoutServiceRefusesBeforeConnecting) {
  // An empty origin means a build with no service. Login is refused with kCrmNotConfigured, and
  // there is no server to connect to.
  InProcessApp app("");
  EXPECT_EQ(app.invoke("login", login_args(true)), Reply(std::unexpected(std::string(kCrmNotConfigured))));
}

}  // namespace
}  // namespace velmar
