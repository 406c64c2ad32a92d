// `crm_update` end to end: crm-test-host against a fake HTTPS update endpoint,
// with the installer start and the restart recorded by the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "db/sqlite.h"
#include "db/workspace.h"
#include "host_client.h"
#include "minisign_signer.h"
#include "platform/crypto.h"
#include "support.h"
#include "update_server.h"
#include "zip_fixture.h"

namespace velmar {
namespace {

using testing::FakeUpdateServer;
using testing::HostProcess;
using testing::SigningKey;
using testing::TempDir;
using testing::TestCa;

const std::string kInstaller = "#!/bin/sh\n# velmar installer\nexit 0\n";

json account(const std::string& workspace, const std::string& user, const std::string& role) {
  return {{"workspace", workspace},     {"user", user}, {"profile_token", "token-" + user}, {"name", "Ann"},
          {"email", "ann@example.com"}, {"role", role}};
}
const json kAdmin = account("ws-1", "u-1", "administrator");

std::vector<std::string> recovery_files(const std::filesystem::path& data_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir / "recovery", ec))
    names.push_back(entry.path().filename().string());
  return names;
}

// The members are built in declaration order, so key, server and dir already exist when the
// initializer of host reads key.setting(), server.endpoint() and dir.path(). In reverse order,
// host goes down before dir is removed.
class UpdateCommandTest : public ::testing::Test {
 protected:
  // The host gets the fake server as its endpoint, this test's public key and the test CA file, so
  // its TLS connection to the loopback server is accepted. package is filled in the body because
  // it is declared after host.
  UpdateCommandTest()
      : host(dir.path(), {"--update-endpoint", server.endpoint(), "--update-pubkey", key.setting(), "--update-ca",
                          TestCa::get().ca_file.string()}) {
    package = testing::make_zip({{"velmar-crm-setup.run", kInstaller}});
  }

  // The trusted comment is tab-separated, and its version part is what the host compares with the
  // announced version. For example, signature(package, "1.1.0") for an announcement of 1.2.0 is
  // refused as signed for 1.1.0.
  std::string signature(const std::string& data, const std::string& version) {
    return key.sign(data, "timestamp:1765000000\tfile:velmar-crm.zip\tversion:" + version);
  }
  // An ASSERT inside this void helper ends only the helper, not the calling test, which goes on
  // after a failed sign-in.
  void sign_in(const json& who) { ASSERT_EQ(host.post("/test/account", who), json({{"ok", nullptr}})); }
  // The raw answer of crm_update: status and body (204 and empty: no reply).
  std::pair<int, std::string> update(const json& version) {
    // version is JSON so a test can send null, which only checks, or a string, which is the
    // approved version to install.
    json request = {{"cmd", "crm_update"}, {"args", {{"version", version}}}};
    // Returns the raw status and body, so a 204 without a body, sent when the program ends, can be
    // told apart from an error reply.
    return host.request("POST", "/invoke", request.dump(), {{"Authorization", "Bearer " + host.token()}});
  }
  json update_answer(const json& version) {
    auto [status, body] = update(version);
    EXPECT_EQ(status, 200);
    // Parsing without exceptions turns a body that is not JSON into a discarded value that fails
    // the caller's comparison instead of throwing.
    return json::parse(body, nullptr, false);
  }
  json recorded() {
    // The host's record of started installers (with each one's hash and folder mode) and of its
    // end and restart requests.
    auto [status, body] = host.request("GET", "/test/update", "", {{"Authorization", "Bearer " + host.token()}});
    EXPECT_EQ(status, 200);
    return json::parse(body)["ok"];
  }

  // A fresh key per test; the host trusts only its public setting.
  SigningKey key = SigningKey::generate();
  FakeUpdateServer server;
  TempDir dir;
  HostProcess host;
  // A ZIP with exactly one installer entry, made in the constructor body.
  std::string package;
};

json err(const std::string& text) { return {{"err", text}}; }
json ok(const json& value) { return {{"ok", value}}; }

// Checks run in this order: sign-in, then role, then configuration. A missing version passes
// argument parsing and reaches the configuration check, while an integer version fails argument
// parsing with the type error, even on a host without an updater.
TEST(UpdateCommand, RoleComesBeforeConfiguration) {
  TempDir dir;
  HostProcess host(dir.path());  // built without an updater section
  EXPECT_EQ(host.invoke("crm_update", {{"version", nullptr}}), err("Sign in to your CRM workspace."));
  ASSERT_EQ(host.post("/test/account", account("ws-1", "u-2", "salesperson")), ok(nullptr));
  EXPECT_EQ(host.invoke("crm_update", json::object()), err("Administrator access is required."));
  ASSERT_EQ(host.post("/test/account", kAdmin), ok(nullptr));
  EXPECT_EQ(host.invoke("crm_update", json::object()), err("Signed CRM updates are unconfigured."));
  EXPECT_EQ(host.invoke("crm_update", {{"version", 5}}),
            err("invalid args `version` for command `crm_update`: invalid type: integer `5`, expected a string"));
}

// A salesperson is refused before the host asks the server anything: no manifest request arrives.
TEST_F(UpdateCommandTest, SalespersonIsRefusedBeforeAnyCheck) {
  sign_in(account("ws-1", "u-2", "salesperson"));
  server.announce("1.2.0", package, signature(package, "1.2.0"));
  EXPECT_EQ(update_answer(nullptr), err("Administrator access is required."));
  EXPECT_TRUE(server.manifest_paths().empty());
}

TEST_F(UpdateCommandTest, CheckRepliesTheNewVersionOrNull) {
  sign_in(kAdmin);
  // No release: null, with or without an approved version.
  EXPECT_EQ(update_answer(nullptr), ok(nullptr));
  EXPECT_EQ(update_answer("1.2.0"), ok(nullptr));
  // The manifest path ends with the channel, platform, architecture and the running version 1.0.0.
  EXPECT_EQ(server.manifest_paths().back(), "/api/software/updates/crm/stable/linux/x86_64/1.0.0");

  server.announce("1.2.0", package, signature(package, "1.2.0"));
  EXPECT_EQ(update_answer(nullptr), ok("1.2.0"));
  // The approved version must match the announced one. Both a different version and the shorter
  // "1.2" are refused.
  EXPECT_EQ(update_answer("1.3.0"), err("The available version changed. Check for updates again."));
  EXPECT_EQ(update_answer("1.2"), err("The available version changed. Check for updates again."));

  // Checking never downloads, makes a safety copy or starts anything.
  EXPECT_EQ(server.package_requests(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "recovery"));
  EXPECT_EQ(recorded(), json({{"started", json::array()}, {"end_requests", 0}, {"restart_requests", 0}}));
}

TEST_F(UpdateCommandTest, PackageThatFailsVerificationWritesNothing) {
  sign_in(kAdmin);
  // The right version in the trusted comment does not help with a package signed by an unknown
  // key.
  server.announce("1.2.0", package, SigningKey::generate().sign(package, "version:1.2.0"));
  EXPECT_EQ(update_answer("1.2.0"), err("The update was signed with another key than the configured one."));
  server.announce("1.2.0", package, signature(package, "1.1.0"));
  EXPECT_EQ(update_answer("1.2.0"), err("The update package was signed for version 1.1.0, not 1.2.0."));
  // Both refusals came after a download, so each one took one package request, yet neither made a
  // recovery folder.
  EXPECT_EQ(server.package_requests(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "recovery"));
  EXPECT_EQ(recorded()["started"], json::array());
}

// Each case changes the session while the package download is held open and expects the error for
// the new session. The three causes are sign-out, another user or workspace, and loss of the
// administrator role.
TEST_F(UpdateCommandTest, SessionChangeDuringTheDownloadStopsTheInstallation) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* error;
  };
  const Case cases[] = {
      {"sign-out", [&] { EXPECT_EQ(host.invoke("logout"), ok(nullptr)); }, "Sign in to your CRM workspace."},
      {"another user", [&] { sign_in(account("ws-1", "u-9", "administrator")); },
       "Workspace changed before installation."},
      {"another workspace", [&] { sign_in(account("ws-2", "u-1", "administrator")); },
       "Workspace changed before installation."},
      {"demoted", [&] { sign_in(account("ws-1", "u-1", "salesperson")); }, "Administrator access is required."},
  };
  server.announce("1.2.0", package, signature(package, "1.2.0"));
  int requests = 0;
  for (const Case& c : cases) {
    sign_in(kAdmin);
    // Held delivery keeps the package answer back until release(), which pauses the update in the
    // middle of its download.
    server.set_delivery(FakeUpdateServer::Delivery::held);
    // The update blocks until the server releases the package, so it runs on another thread while
    // the test changes the session.
    auto pending = std::async(std::launch::async, [&] { return update_answer("1.2.0"); });
    // requests counts the package requests of all cases so far, so the wait ends once this case's
    // request has arrived.
    ASSERT_TRUE(server.wait_for_package_requests(++requests)) << c.name;
    // The download runs without the workspace lock: other commands go on.
    EXPECT_TRUE(host.invoke("session").contains("ok")) << c.name;
    c.change();
    server.release();
    // The session is checked again after the download, so the installation stops with the error
    // for the changed session.
    EXPECT_EQ(pending.get(), err(c.error)) << c.name;
  }
  // No case made a safety copy or started, ended or restarted anything.
  EXPECT_TRUE(recovery_files(dir.path()).empty());
  EXPECT_EQ(recorded(), json({{"started", json::array()}, {"end_requests", 0}, {"restart_requests", 0}}));
}

// A workspace that another program damaged, with a value that validation
// refuses, still gets its safety copy, which holds it as it was, and the
// update installs.
TEST_F(UpdateCommandTest, DamagedWorkspaceGetsItsSafetyCopyAndTheUpdateInstalls) {
  sign_in(kAdmin);
  ASSERT_TRUE(host.invoke("snapshot").contains("ok"));  // the workspace file exists
  {
    // Opening the workspace file directly gets past the host's validation. The value 1.5 is stored
    // as a real in record, and the scope closes the connection before the update runs.
    ASSERT_OK_AND_GET(live, db::Db::open(db::workspace_file(dir.path(), "ws-1").string(), db::kReadWrite));
    ASSERT_TRUE(live.exec("INSERT INTO events(entity,record,message) VALUES('lead',1.5,'x');"));
  }
  server.announce("1.2.0", package, signature(package, "1.2.0"));
  EXPECT_EQ(update("1.2.0").first, 204);
  auto copies = recovery_files(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  ASSERT_OK_AND_GET(copy, db::Db::open((dir.path() / "recovery" / copies[0]).string(), db::kReadOnly));
  // The copy keeps the damaged value as it was, not a repaired one.
  EXPECT_EQ(*copy.query_text("SELECT typeof(record) FROM events"), "real");
  EXPECT_EQ(recorded()["started"].size(), 1u);
}

// A workspace file that no longer opens as this workspace gets a safety copy
// of its bytes as they are, and the update installs.
TEST_F(UpdateCommandTest, WorkspaceThatNoLongerOpensIsCopiedAsItIsAndTheUpdateInstalls) {
  sign_in(kAdmin);
  ASSERT_TRUE(host.invoke("snapshot").contains("ok"));  // the workspace file exists
  // Both cases damage this same file in turn, so the second starts from the first one's damage.
  std::filesystem::path live_file = db::workspace_file(dir.path(), "ws-1");
  struct Case {
    std::string label;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"workspace table dropped",
       [&] {
         ASSERT_OK_AND_GET(live, db::Db::open(live_file.string(), db::kReadWrite));
         ASSERT_TRUE(live.exec("DROP TABLE workspace"));
       }},
      {"first 100 bytes zeroed",
       [&] {
         // The first 100 bytes of a SQLite file are its database header. Zeroing them stops it
         // from opening at all.
         int fd = ::open(live_file.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, std::string(100, '\0').data(), 100, 0), 100);
         ::close(fd);
       }},
  };
  server.announce("1.2.0", package, signature(package, "1.2.0"));
  std::size_t installs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.damage();
    // These bytes are read before the update so the safety copy and the live file can be compared
    // with them byte for byte.
    std::string damaged = testing::read_file(live_file);
    EXPECT_TRUE(host.invoke("snapshot").contains("err"));  // the workspace no longer opens
    // After the first case the folder already holds that case's copy, so the new copy is found as
    // the name missing from before.
    auto before = recovery_files(dir.path());
    EXPECT_EQ(update("1.2.0").first, 204);
    auto after = recovery_files(dir.path());
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const std::string& name : after)
      if (std::find(before.begin(), before.end(), name) == before.end()) {
        EXPECT_TRUE(name.starts_with("before-update-")) << name;
        EXPECT_EQ(testing::read_file(dir.path() / "recovery" / name), damaged);
      }
    EXPECT_EQ(testing::read_file(live_file), damaged);  // left for a restore
    // installs rises by one per case, to 1 and then 2.
    EXPECT_EQ(recorded()["started"].size(), ++installs);
  }
}

TEST_F(UpdateCommandTest, InstallsAfterASafetyCopyAndAsksForARestart) {
  sign_in(kAdmin);
  server.announce("1.2.0", package, signature(package, "1.2.0"));
  auto [status, body] = update("1.2.0");
  EXPECT_EQ(status, 204);  // the program is ending: no reply
  EXPECT_EQ(body, "");

  auto copies = recovery_files(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  // The name has a fixed length: 14 characters of prefix, 36 characters, and the 10-character
  // suffix, 60 in all.
  EXPECT_EQ(copies[0].size(), std::string("before-update-").size() + 36 + std::string(".crmbackup").size());
  // rfind with position 0 matches only at the start, so this checks for the prefix.
  EXPECT_EQ(copies[0].rfind("before-update-", 0), 0u);
  struct stat folder {};
  ASSERT_EQ(::stat((dir.path() / "recovery").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  {
    ASSERT_OK_AND_GET(copy, db::Db::open((dir.path() / "recovery" / copies[0]).string(), db::kReadOnly));
    // The copy still opens as workspace ws-1.
    EXPECT_TRUE(db::check_workspace_identity(copy, "ws-1").has_value());
  }
  json started = recorded();
  ASSERT_EQ(started["started"].size(), 1u);
  // The host records the hash of the installer it started, which must equal the hash of the
  // packaged bytes.
  EXPECT_EQ(started["started"][0]["sha256"], sha256_hex(kInstaller));
  EXPECT_EQ(started["started"][0]["folder_mode"], 0700);
  EXPECT_EQ(started["end_requests"], 1);
  EXPECT_EQ(started["restart_requests"], 1);

  // A signed package without an installer fails the installation: the safety
  // copy stays, nothing starts and the program keeps running.
  std::string empty = testing::make_zip({});
  server.announce("1.3.0", empty, signature(empty, "1.3.0"));
  EXPECT_EQ(update_answer("1.3.0"), err("The update package must hold exactly one installer."));
  // The second safety copy is made before the package is found to lack an installer, so two copies
  // now exist.
  EXPECT_EQ(recovery_files(dir.path()).size(), 2u);
  EXPECT_EQ(recorded()["started"].size(), 1u);
  EXPECT_EQ(recorded()["restart_requests"], 1);
}

}  // namespace
}  // namespace velmar
