// Backup and restore end to end, through crm-test-host and its scripted dialogs.
#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "db/workspace.h"
#include "host_client.h"
#include "support.h"

namespace velmar {
namespace {

using testing::HostProcess;
using testing::TempDir;

// Changes the workspace file directly, as another tool would, between two
// commands of the host.
void change_workspace(const std::filesystem::path& data_dir, std::string_view sql) {
  auto db = db::Db::open(db::workspace_file(data_dir, "ws-1").string(), db::kReadWriteCreate);
  ASSERT_TRUE(db) << db.error().text;
  auto done = db->exec(sql);
  ASSERT_TRUE(done) << done.error().text;
}

TEST(TestHostBackup, BackUpChangeRestore) {
  TempDir dir;
  HostProcess host(dir.path());
  json admin = {{"workspace", "ws-1"}, {"user", "u-1"},         {"profile_token", "secret"},
                {"name", "Ann"},       {"email", "a@example.com"}, {"role", "administrator"}};
  ASSERT_EQ(host.post("/test/account", admin), json({{"ok", nullptr}}));
  change_workspace(dir.path(),
                   "INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Acme','','','Ann','','');");
  json original = host.invoke("snapshot");
  ASSERT_EQ(original["ok"]["companies"][0]["name"], "Acme") << original.dump();

  std::string file = (dir.path() / "acme.crmbackup").string();
  ASSERT_EQ(host.post("/test/dialogs", {{"answers", {file}}}), json({{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("backup_file", {{"restore", false}}), json({{"ok", file}}));
  json status = host.invoke("backup_status");
  EXPECT_TRUE(status["ok"].is_number_integer()) << status.dump();

  change_workspace(dir.path(), "UPDATE companies SET name='Changed';");
  EXPECT_EQ(host.invoke("snapshot")["ok"]["companies"][0]["name"], "Changed");

  ASSERT_EQ(host.post("/test/dialogs", {{"answers", {file}}}), json({{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("backup_file", {{"restore", true}}), json({{"ok", file}}));
  EXPECT_EQ(host.invoke("snapshot"), original);

  auto [code, body] = host.request("GET", "/test/dialogs", "", {{"Authorization", "Bearer " + host.token()}});
  ASSERT_EQ(code, 200);
  json shown = json::parse(body)["ok"];
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["kind"], "save");
  EXPECT_EQ(shown[1], json({{"kind", "open"}, {"filter", "CRM workspace backup"}, {"extension", "crmbackup"}}));

  EXPECT_EQ(host.invoke("backup_file", {{"restore", "yes"}}),
            json({{"err", "invalid args `restore` for command `backup_file`: invalid type: string \"yes\", "
                          "expected a boolean"}}));
  EXPECT_EQ(host.invoke("backup_file"),
            json({{"err", "invalid args `restore` for command `backup_file`: command backup_file missing "
                          "required key restore"}}));
  EXPECT_EQ(host.invoke("backup_status"), status);  // a restore records no backup time
}

}  // namespace
}  // namespace velmar
