// Backup files: writing, validation against the schema scripts, restore.
#include "backup/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "db/schema.h"
#include "db/snapshot.h"
#include "db/sqlite.h"
#include "db/workspace.h"
#include "support.h"

namespace velmar {
namespace {

using testing::TempDir;
using testing::read_file;

constexpr std::string_view kWorkspace = "ws-main";

#define ASSERT_OK(expr)                                   \
  do {                                                    \
    auto ok_result_ = (expr);                             \
    ASSERT_TRUE(ok_result_) << ok_result_.error().text;   \
  } while (0)

// A workspace file built through the C API from the real scripts, at
// `version`, with `script_v1` in place of the first script when given, then
// `tamper` run on it.
void make_file(const std::filesystem::path& path, std::int64_t version, std::string_view workspace_id,
               std::string_view tamper = "", std::string_view script_v1 = db::kSchemaV1) {
  auto db = db::Db::open(path.string(), db::kReadWriteCreate);
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE(db->exec(script_v1));
  ASSERT_TRUE(db::insert_workspace_id(*db, workspace_id));
  for (std::int64_t v = 1; v < version; ++v) ASSERT_TRUE(db->exec(db::migration_from(v)));
  if (!tamper.empty()) {
    auto done = db->exec(tamper);
    ASSERT_TRUE(done) << done.error().text;
  }
}

constexpr std::string_view kSomeRecords =
    "INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Acme','a@acme.test','1','Ann','','');"
    "INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(1,'Bo','','','Ann','n','');"
    "INSERT INTO leads(name,company_name,email,phone,source,status,owner,notes) "
    "VALUES('Lead','Acme','','','Web','New','Ann','');";

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto live = db::open_workspace(dir_.path() / "data", kWorkspace);
    ASSERT_TRUE(live) << live.error().text;
    live_ = std::move(*live);
    ASSERT_TRUE(live_.exec(kSomeRecords));
    ASSERT_TRUE(live_.exec(
        "INSERT INTO deals(contact,name,stage,value,currency,probability,expected,next_action,owner) "
        "VALUES(1,'Deal','Proposal',120000,'USD',50,'','Call','Ann');"
        "INSERT INTO quotes(number,revision,deal,issued,valid,customer,company_name,address,currency,items,"
        "subtotal,discount,tax,total) VALUES(1,1,1,'2026-01-01','2026-02-01','Bo','Acme','','USD',"
        "'[{\"name\":\"Seat\",\"qty\":1000}]',100,0,0,100);"
        "INSERT INTO tickets(contact,subject,description,priority,status,owner) "
        "VALUES(1,'Help','Broken','High','Open','Ann');"
        "INSERT INTO ticket_updates(ticket,message,status) VALUES(1,'Looking','Open');"));
  }

  std::filesystem::path live_file() const { return db::workspace_file(dir_.path() / "data", kWorkspace); }
  std::filesystem::path path(std::string_view name) const { return dir_.path() / name; }

  json snapshot(db::Db& db) {
    auto result = db::workspace_snapshot(db);
    EXPECT_TRUE(result) << result.error().text;
    return result ? *result : json();
  }

  TempDir dir_;
  db::Db live_;
};

TEST_F(BackupTest, RoundTripRestoresTheRecordsAsTheyWere) {
  json before = snapshot(live_);
  auto file = path("round.crmbackup");
  ASSERT_OK(backup::write_backup(live_, file, kWorkspace));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(live_.exec("UPDATE companies SET name='Changed'; DELETE FROM ticket_updates; DELETE FROM tickets;"));
  ASSERT_NE(snapshot(live_), before);
  std::string backup_bytes = read_file(file);

  ASSERT_OK(backup::restore_backup(live_, file, kWorkspace));
  EXPECT_EQ(snapshot(live_), before);
  EXPECT_EQ(read_file(file), backup_bytes);  // the backup file is never written
  EXPECT_EQ(*backup::query_user_version(live_), 4);
}

TEST_F(BackupTest, VersionTwoBackupIsRestoredAndMigratedToVersionFour) {
  auto file = path("old.crmbackup");
  make_file(file, 2, kWorkspace,
            "INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Old Co','','','Ann','','');"
            "INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(1,'Cy','','','Ann','','');"
            "INSERT INTO leads(name,company_name,email,phone,source,status,owner,notes,company,contact) "
            "VALUES('L','Old Co','','','Web','New','Ann','',1,1);");
  ASSERT_OK(backup::restore_backup(live_, file, kWorkspace));
  EXPECT_EQ(*backup::query_user_version(live_), 4);
  json contacts = snapshot(live_)["contacts"];
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0]["name"], "Cy");
  EXPECT_EQ(contacts[0]["address"], "");
  EXPECT_EQ(contacts[0]["job_title"], "");
  EXPECT_EQ(contacts[0]["preferred_contact"], "");
  EXPECT_EQ(snapshot(live_)["tickets"], json::array());

  // Same kept schema as a database built from nothing, so it validates as
  // a version-4 backup and opens as a workspace.
  auto fresh = path("fresh.db");
  make_file(fresh, 4, kWorkspace);
  auto fresh_db = db::Db::open(fresh.string(), db::kReadWriteCreate);
  ASSERT_TRUE(fresh_db);
  EXPECT_EQ(*backup::list_schema(live_), *backup::list_schema(*fresh_db));
  live_.close();
  EXPECT_TRUE(db::open_workspace(dir_.path() / "data", kWorkspace));
}

struct BadFile {
  std::string label;
  std::function<void(const std::filesystem::path&)> build;
  std::string expected;
};

std::string changed_schema_v1() {
  std::string script(db::kSchemaV1);
  // One byte of the companies table's text: "NOT NULL" becomes "NOT NULl".
  std::size_t at = script.find("tags TEXT NOT NULL");
  script[at + std::string_view("tags TEXT NOT NUL").size()] = 'l';
  return script;
}

const std::string kUtf16SchemaV1 = "PRAGMA encoding='UTF-16le';" + std::string(db::kSchemaV1);

TEST_F(BackupTest, BadFilesAreRefusedAndLeaveTheLiveFileUntouched) {
  std::vector<BadFile> cases = {
      {"version 0", [](auto& p) { make_file(p, 4, kWorkspace, "PRAGMA user_version=0;"); },
       backup::kIncompatibleSchema},
      {"version 5", [](auto& p) { make_file(p, 4, kWorkspace, "PRAGMA user_version=5;"); },
       backup::kIncompatibleSchema},
      {"extra index", [](auto& p) { make_file(p, 4, kWorkspace, "CREATE INDEX leads_name ON leads(name);"); },
       backup::kIncompatibleSchema},
      {"one changed byte of schema text", [](auto& p) { make_file(p, 4, kWorkspace, "", changed_schema_v1()); },
       backup::kIncompatibleSchema},
      {"hidden trigger",
       [](auto& p) {
         make_file(p, 4, kWorkspace,
                   "CREATE TRIGGER sqlitextrig AFTER INSERT ON leads BEGIN DELETE FROM companies; END;");
       },
       backup::kIncompatibleSchema},
      {"version 3 missing its last migration column",
       [](auto& p) { make_file(p, 2, kWorkspace, "PRAGMA user_version=3;"); }, backup::kIncompatibleSchema},
      {"another workspace", [](auto& p) { make_file(p, 4, "ws-other"); }, db::kIdentityText},
      {"another workspace at version 2", [](auto& p) { make_file(p, 2, "ws-other"); }, db::kIdentityText},
      {"another application id", [](auto& p) { make_file(p, 1, kWorkspace, "PRAGMA application_id=7;"); },
       db::kIdentityText},
      {"foreign-key violation",
       [](auto& p) {
         make_file(p, 4, kWorkspace,
                   "INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(99,'X','','','A','','');");
       },
       backup::kIntegrityFailed},
      {"foreign-key violation and a REAL value: the integrity check speaks first",
       [](auto& p) {
         make_file(p, 4, kWorkspace,
                   "INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(99,'X','','','A','','');"
                   "INSERT INTO events(entity,record,message) VALUES('lead',1.5,'x');");
       },
       backup::kIntegrityFailed},
      {"REAL value",
       [](auto& p) {
         make_file(p, 4, kWorkspace, "INSERT INTO events(entity,record,message) VALUES('lead',1.5,'x');");
       },
       "Unexpected CRM column type"},
      {"REAL value at version 2",
       [](auto& p) {
         make_file(p, 2, kWorkspace, "INSERT INTO events(entity,record,message) VALUES('lead',1.5,'x');");
       },
       "Unexpected CRM column type"},
      {"invalid UTF-8 at version 1",
       [](auto& p) {
         make_file(p, 1, kWorkspace,
                   "INSERT INTO companies(name,email,phone,owner,notes,tags) "
                   "VALUES(CAST(x'41ff42434445' AS TEXT),'','','A','','');");
       },
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"empty workspace table", [](auto& p) { make_file(p, 4, kWorkspace, "DELETE FROM workspace;"); },
       kNoRowsText},
      {"empty workspace table at version 3", [](auto& p) { make_file(p, 3, kWorkspace, "DELETE FROM workspace;"); },
       kNoRowsText},
      {"UTF-16 text", [](auto& p) { make_file(p, 4, kWorkspace, "", kUtf16SchemaV1); },
       backup::kIncompatibleSchema},
      {"UTF-16 text at version 2", [](auto& p) { make_file(p, 2, kWorkspace, "", kUtf16SchemaV1); },
       backup::kIncompatibleSchema},
      {"not a database",
       [](auto& p) {
         std::FILE* f = std::fopen(p.c_str(), "wb");
         std::fputs("name,email\nAnn,ann@example.com\n", f);
         std::fclose(f);
       },
       "file is not a database"},
  };
  std::string live_bytes = read_file(live_file());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    auto file = path("bad-" + std::to_string(i) + ".crmbackup");
    cases[i].build(file);
    {
      auto db = db::Db::open(file.string(), db::kReadOnly);
      ASSERT_TRUE(db) << db.error().text;
      auto valid = backup::validate_backup(*db, kWorkspace);
      EXPECT_EQ(valid ? "valid" : valid.error().text, cases[i].expected);
    }
    auto restored = backup::restore_backup(live_, file, kWorkspace);
    EXPECT_EQ(restored ? "restored" : restored.error().text, cases[i].expected);
    ASSERT_EQ(read_file(live_file()), live_bytes);
  }
}

// A backup of many copy steps, more than the page cache holds: a rejected one
// leaves the live file as it was, an accepted one arrives whole.
TEST_F(BackupTest, LargeBackupIsRestoredWholeOrNotAtAll) {
  // About 4 MB of change log: many copy steps, more than the page cache holds.
  constexpr std::string_view kManyEvents =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<20000) "
      "INSERT INTO events(entity,record,message) SELECT 'lead', x, hex(randomblob(90)) FROM n;";
  auto rejected = path("large-rejected.crmbackup");
  make_file(rejected, 4, kWorkspace,
            std::string(kManyEvents) +
                "PRAGMA foreign_keys=OFF;"
                "INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(99,'Ghost','','','Ann','','');");
  std::string live_bytes = read_file(live_file());
  json before = snapshot(live_);
  auto refused = backup::restore_backup(live_, rejected, kWorkspace);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, backup::kIntegrityFailed);
  EXPECT_TRUE(read_file(live_file()) == live_bytes) << "the live file changed";
  EXPECT_FALSE(std::filesystem::exists(live_file().string() + "-journal"));
  EXPECT_EQ(snapshot(live_), before);

  auto accepted = path("large-accepted.crmbackup");
  make_file(accepted, 4, kWorkspace, kManyEvents);
  ASSERT_OK(backup::restore_backup(live_, accepted, kWorkspace));
  auto file = db::Db::open(accepted.string(), db::kReadOnly);
  ASSERT_TRUE(file);
  json restored = snapshot(live_);
  EXPECT_EQ(restored["events"].size(), 20000u);
  EXPECT_EQ(restored, snapshot(*file));
}

// A backup left in WAL mode by another tool restores like any other, and the
// workspace stays in rollback-journal mode.
TEST_F(BackupTest, BackupInWalModeIsRestored) {
  auto file = path("wal.crmbackup");
  make_file(file, 4, kWorkspace, "PRAGMA journal_mode=WAL;");
  json expected;
  {
    auto db = db::Db::open(file.string(), db::kReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_EQ(*db->query_text("PRAGMA journal_mode"), "wal");
    ASSERT_TRUE(db->exec(kSomeRecords));
    expected = snapshot(*db);
  }
  ASSERT_OK(backup::restore_backup(live_, file, kWorkspace));
  EXPECT_EQ(snapshot(live_), expected);
  // The workspace keeps its rollback journal.
  EXPECT_EQ(*live_.query_text("PRAGMA journal_mode"), "delete");
  live_.close();
  auto reopened = db::open_workspace(dir_.path() / "data", kWorkspace);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened->query_text("PRAGMA journal_mode"), "delete");
  EXPECT_FALSE(std::filesystem::exists(live_file().string() + "-wal"));
}

TEST_F(BackupTest, ExistingDestinationIsRefusedAndKept) {
  auto file = path("taken.crmbackup");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("precious", f);
    std::fclose(f);
  }
  auto written = backup::write_backup(live_, file, kWorkspace);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "File exists (os error 17)");
  EXPECT_EQ(read_file(file), "precious");
}

TEST_F(BackupTest, BackupThatFailsValidationIsRemoved) {
  auto file = path("wrong.crmbackup");
  auto written = backup::write_backup(live_, file, "ws-someone-else");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, db::kIdentityText);
  EXPECT_FALSE(std::filesystem::exists(file));

  auto missing_folder = backup::write_backup(live_, path("no-such-folder") / "x.crmbackup", kWorkspace);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().text, "No such file or directory (os error 2)");
}

// Restoring the live file onto itself can never get its write lock: the copy
// gives up after the busy time-out instead of retrying for ever.
TEST_F(BackupTest, CopyThatStaysBusyGivesUp) {
  struct ShortBusyTimeout {
    ShortBusyTimeout() { db::set_busy_timeout_ms(200); }
    ~ShortBusyTimeout() { db::set_busy_timeout_ms(5000); }
  } short_timeout;
  live_.close();
  auto reopened = db::open_workspace(dir_.path() / "data", kWorkspace);
  ASSERT_TRUE(reopened);
  std::string live_bytes = read_file(live_file());
  json before = snapshot(*reopened);
  auto restored = backup::restore_backup(*reopened, live_file(), kWorkspace);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text, "database is locked");
  EXPECT_EQ(read_file(live_file()), live_bytes);
  EXPECT_EQ(snapshot(*reopened), before);
}

TEST(BackupSchema, ListingCoversInternalObjects) {
  auto db = db::Db::open(":memory:", db::kReadWriteCreate);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(db::kSchemaV1));
  ASSERT_OK_AND_GET(entries, backup::list_schema(*db));
  auto autoindex = std::find_if(entries.begin(), entries.end(),
                                [](const auto& e) { return e.name == "sqlite_autoindex_workspace_1"; });
  ASSERT_NE(autoindex, entries.end());
  EXPECT_EQ(autoindex->type, "index");
  EXPECT_EQ(autoindex->tbl_name, "workspace");
  EXPECT_EQ(autoindex->sql, std::nullopt);
  auto companies = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "companies"; });
  ASSERT_NE(companies, entries.end());
  EXPECT_EQ(*companies->sql,
            "CREATE TABLE companies (\r\n id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL, "
            "phone TEXT NOT NULL,\r\n owner TEXT NOT NULL, notes TEXT NOT NULL, tags TEXT NOT NULL\r\n)");
}

}  // namespace
}  // namespace velmar
