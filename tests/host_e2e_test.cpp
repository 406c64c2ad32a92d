// The command bridge end to end, through crm-test-host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_client.h"
#include "support.h"

namespace velmar {
namespace {

using testing::HostProcess;
using testing::TempDir;

// Walks one session through its states: no account, an account set through the test control, then
// logout. Snapshot is refused whenever nobody is signed in.
TEST(TestHost, SessionSignInSnapshotLogout) {
  TempDir dir;
  HostProcess host(dir.path());

  json fresh = host.invoke("session");
  ASSERT_TRUE(fresh.contains("ok")) << fresh.dump();
  EXPECT_EQ(fresh["ok"]["account"], nullptr);
  // The device id is checked only by its length of 64 characters.
  EXPECT_EQ(fresh["ok"]["device"].get<std::string>().size(), 64u);

  // Command names are matched case-sensitively, so "Session" is unknown.
  EXPECT_EQ(host.invoke("Session"), json({{"err", "Command Session not found"}}));
  EXPECT_EQ(host.invoke("snapshot"), json({{"err", "Sign in to your CRM workspace."}}));

  json account = {{"workspace", "ws-1"},        {"user", "u-1"},          {"profile_token", "secret"}, {"name", "Ann"},
                  {"email", "ann@example.com"}, {"role", "administrator"}};
  EXPECT_EQ(host.post("/test/account", account), json({{"ok", nullptr}}));
  json signed_in = host.invoke("session")["ok"];
  EXPECT_EQ(signed_in["account"], json({{"email", "ann@example.com"},
                                        {"name", "Ann"},
                                        {"picture", nullptr},
                                        {"role", "administrator"},
                                        {"workspace", "ws-1"}}));

  json snapshot = host.invoke("snapshot");
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  // Comparing dumped text pins the exact key set, the order the dump writes the keys in, and that
  // every collection starts empty.
  EXPECT_EQ(snapshot["ok"].dump(),
            R"({"activities":[],"companies":[],"contacts":[],"deals":[],"events":[],"leads":[],"quotes":[],)"
            R"("ticket_updates":[],"tickets":[]})");

  EXPECT_EQ(host.invoke("logout"), json({{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("snapshot"), json({{"err", "Sign in to your CRM workspace."}}));
}

// The bearer token is required on /invoke. A missing Origin header is accepted, and a present one
// is accepted only when it names the host's own loopback address and port.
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

  // The test controls answer nothing and change nothing without the token,
  // the GET ones included, and refuse a foreign origin even with it.
  json account = {{"workspace", "ws-1"},        {"user", "u-1"},      {"profile_token", "t"},   {"name", "Ann"},
                  {"email", "ann@example.com"}, {"picture", nullptr}, {"role", "administrator"}};
  struct Control {
    const char* method;
    const char* path;
    std::string body;
  };
  const Control controls[] = {{"POST", "/test/account", account.dump()},
                              {"POST", "/test/dialogs", R"({"answers":[null]})"},
                              {"GET", "/test/dialogs", ""},
                              {"GET", "/test/browser", ""},
                              {"GET", "/test/update", ""},
                              {"GET", "/test/window", ""}};
  for (const Control& c : controls) {
    auto [status, text] = host.request(c.method, c.path, c.body, {});
    EXPECT_EQ(status, 401) << c.method << " " << c.path;
    // A refused control must also leave out any body carrying an ok key, not just return the
    // status.
    EXPECT_EQ(text.find("\"ok\""), std::string::npos) << c.path;
    EXPECT_EQ(host.request(c.method, c.path, c.body, {auth, {"Origin", "http://evil.example"}}).first, 403)
        << c.method << " " << c.path;
  }
  // The unauthorised POST /test/account attempts above must not have signed anyone in.
  EXPECT_EQ(host.invoke("snapshot"), json({{"err", "Sign in to your CRM workspace."}}));
}

TEST(TestHost, RefusesAForeignHostHeader) {
  TempDir dir;
  HostProcess host(dir.path());
  std::string body = R"({"cmd":"session","args":{}})";
  auto auth = std::pair<std::string, std::string>{"Authorization", "Bearer " + host.token()};
  EXPECT_EQ(host.request("POST", "/invoke", body, {auth, {"Host", "localhost:" + std::to_string(host.port())}}).first,
            403);
  EXPECT_EQ(host.request("POST", "/invoke", body, {auth, {"Host", "127.0.0.1:1"}}).first, 403);
}

TEST(TestHost, RequestShapes) {
  TempDir dir;
  HostProcess host(dir.path());
  auto auth = std::pair<std::string, std::string>{"Authorization", "Bearer " + host.token()};
  // Malformed JSON and a body without cmd both answer 400 rather than a normal err answer.
  EXPECT_EQ(host.request("POST", "/invoke", "not json", {auth}).first, 400);
  EXPECT_EQ(host.request("POST", "/invoke", R"({"args":{}})", {auth}).first, 400);
  // Arguments a command does not read are ignored, whatever their shape.
  for (const char* body :
       {R"({"cmd":"session"})", R"({"cmd":"session","args":[1]})", R"({"cmd":"session","args":{"extra":true}})"}) {
    auto [status, text] = host.request("POST", "/invoke", body, {auth});
    EXPECT_EQ(status, 200) << body;
    EXPECT_TRUE(json::parse(text)["ok"].is_object()) << text;
  }
}

// Copying or destroying a parsed tree recurses once per level: a request
// nested deeper than the bound is refused before any tree is built, and the
// host goes on answering.
TEST(TestHost, DeeplyNestedRequestsAreRefusedWithAText) {
  TempDir dir;
  HostProcess host(dir.path());
  auto auth = std::pair<std::string, std::string>{"Authorization", "Bearer " + host.token()};
  // For example, nested(3, '[', ']') gives "[[[]]]", three levels of arrays.
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // The message object is level 1 and the args object is level 2. So 510 arrays under "a" reach
  // level 512 and pass, while 511 reach 513 and get this text.
  const std::string refused = R"({"err":"The request nests arrays and objects deeper than 512 levels."})";
  // The whole message counts: its own object is the first level.
  struct Case {
    std::string body;
    bool accepted;
  } cases[] = {
      {R"({"cmd":"session","args":{"a":)" + nested(510, '[', ']') + "}}", true},
      {R"({"cmd":"session","args":{"a":)" + nested(511, '[', ']') + "}}", false},
      {R"({"cmd":"change","args":{"action":"x","input":)" + nested(200000, '[', ']') + "}}", false},
      {R"({"cmd":"session","args":)" + std::string(200000, '[') + "}", false},  // not even JSON
      {R"({"cmd":"session","args":{"a":)" + std::string(100000, '{') + R"("a":1)" + std::string(100000, '}') + "}}",
       false},
      // Brackets inside strings, escaped quotation marks included, are text.
      {R"({"cmd":"session","args":{"a":"\")" + nested(200000, '[', ']') + R"(\\"}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    auto [status, text] = host.request("POST", "/invoke", c.body, {auth});
    if (c.accepted) {
      EXPECT_EQ(status, 200);
      EXPECT_TRUE(json::parse(text)["ok"].is_object()) << text.substr(0, 200);
    } else {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(text, refused);
    }
    // After every case, refused ones included, an ordinary session call must still succeed, so the
    // host process has survived the request.
    ASSERT_TRUE(host.invoke("session").contains("ok"));
  }
}

// Each block starts and stops its own host on one data directory. The same machine id gives the
// same device id after a restart, and another machine id gives a different one.
TEST(TestHost, InstallationIdSurvivesARestart) {
  TempDir dir;
  std::string first, second, other;
  { first = HostProcess(dir.path()).invoke("session")["ok"]["device"]; }
  { second = HostProcess(dir.path()).invoke("session")["ok"]["device"]; }
  { other = HostProcess(dir.path(), {"--machine-id", "another-machine"}).invoke("session")["ok"]["device"]; }
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(second, first);
  EXPECT_NE(other, first);
}

TEST(TestHost, TestSignInFailuresAnswerTheirOwnText) {
  TempDir dir;
  HostProcess host(dir.path());
  json ann = {{"workspace", "ws-1"},        {"user", "u-1"},        {"profile_token", "secret"}, {"name", "Ann"},
              {"email", "ann@example.com"}, {"role", "salesperson"}};
  ASSERT_EQ(host.post("/test/account", ann), json({{"ok", nullptr}}));

  // Dropping the required role field makes the control answer 400 with its own missing-field text.
  json no_role = ann;
  no_role.erase("role");
  auto [status, text] =
      host.request("POST", "/test/account", no_role.dump(), {{"Authorization", "Bearer " + host.token()}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(json::parse(text), json({{"err", "missing field `role`"}}));

  // A plain file where the workspaces folder should be: the sign-in fails
  // with the file system's text and Ann stays signed in.
  std::filesystem::remove_all(dir.path() / "workspaces");
  std::ofstream(dir.path() / "workspaces") << "not a folder";
  json bob = ann;
  bob["workspace"] = "ws-2";
  bob["name"] = "Bob";
  json failed = host.post("/test/account", bob);
  ASSERT_TRUE(failed.contains("err")) << failed.dump();
  // Only the "(os error " marker is checked, so the test holds whatever wording the platform uses.
  EXPECT_NE(failed["err"].get<std::string>().find("(os error "), std::string::npos) << failed.dump();
  EXPECT_EQ(host.invoke("session")["ok"]["account"]["name"], "Ann");
}

// This runs the binary directly rather than through HostProcess. Pointing --data-dir below a plain
// file makes startup fail with exit status 101 and a fixed prefix on the error output.
TEST(TestHost, StartFailureExitsWith101) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  auto run = testing::run_program(
      {CRM_TEST_HOST, "--data-dir", (dir.path() / "plain-file" / "data").string(), "--token", "t", "--machine-id", "m"},
      {});
  EXPECT_EQ(run.status, 101);
  EXPECT_TRUE(run.err.starts_with("Velmar CRM could not start: ")) << run.err;
}

}  // namespace
}  // namespace velmar
