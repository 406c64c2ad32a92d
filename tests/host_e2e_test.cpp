// The command bridge end to end, through crm-test-host.
#include <gtest/gtest.h>

#include "host_client.h"
#include "support.h"

namespace velmar {
namespace {

using testing::HostProcess;
using testing::TempDir;

TEST(TestHost, SessionSignInSnapshotLogout) {
  TempDir dir;
  HostProcess host(dir.path());

  json fresh = host.invoke("session");
  ASSERT_TRUE(fresh.contains("ok")) << fresh.dump();
  EXPECT_EQ(fresh["ok"]["account"], nullptr);
  EXPECT_EQ(fresh["ok"]["device"].get<std::string>().size(), 64u);

  EXPECT_EQ(host.invoke("Session"), json({{"err", "Command Session not found"}}));
  EXPECT_EQ(host.invoke("snapshot"), json({{"err", "Sign in to your CRM workspace."}}));

  json account = {{"workspace", "ws-1"}, {"user", "u-1"}, {"profile_token", "secret"},
                  {"name", "Ann"},       {"email", "ann@example.com"}, {"role", "administrator"}};
  EXPECT_EQ(host.post("/test/account", account), json({{"ok", nullptr}}));
  json signed_in = host.invoke("session")["ok"];
  EXPECT_EQ(signed_in["account"],
            json({{"email", "ann@example.com"}, {"name", "Ann"}, {"picture", nullptr}, {"role", "administrator"},
                  {"workspace", "ws-1"}}));

  json snapshot = host.invoke("snapshot");
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  EXPECT_EQ(snapshot["ok"].dump(),
            R"({"activities":[],"companies":[],"contacts":[],"deals":[],"events":[],"leads":[],"quotes":[],)"
            R"("ticket_updates":[],"tickets":[]})");

  EXPECT_EQ(host.invoke("logout"), json({{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("snapshot"), json({{"err", "Sign in to your CRM workspace."}}));
}

TEST(TestHost, RefusesMissingTokenAndForeignOrigins) {
  TempDir dir;
  HostProcess host(dir.path());
  std::string body = R"({"cmd":"session","args":{}})";
  std::string self = "http://127.0.0.1:" + std::to_string(host.port());
  EXPECT_EQ(host.request("POST", "/invoke", body, {}).first, 401);
  EXPECT_EQ(host.request("POST", "/invoke", body, {{"Authorization", "Bearer wrong"}}).first, 401);
  auto auth = std::pair<std::string, std::string>{"Authorization", "Bearer " + host.token()};
  EXPECT_EQ(host.request("POST", "/invoke", body, {auth}).first, 200);
  EXPECT_EQ(host.request("POST", "/invoke", body, {auth, {"Origin", "http://evil.example"}}).first, 403);
  EXPECT_EQ(host.request("POST", "/invoke", body, {auth, {"Origin", self}}).first, 200);
}

}  // namespace
}  // namespace velmar
