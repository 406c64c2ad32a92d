// The workspace database: its schema scripts, and opening, creating,
// migrating and verifying a workspace file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "db/schema.h"
#include "db/sqlite.h"
#include "db/workspace.h"
#include "platform/crypto.h"
#include "support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::open_descriptors;
using testing::read_file;
using testing::TempDir;

// Pins each schema script's length and SHA-256, so any edit to a script, even to whitespace or
// line endings, fails here until both numbers are updated.
TEST(Schema, ScriptsAreByteExact) {
  struct Case {
    std::string_view script;
    std::size_t size;
    const char* sha256;
  } cases[] = {
      {db::kSchemaV1, 2710, "9529d2d78fc1c713874e75b400db95d72eed94b2430bf84b2d997d4fc3fd6572"},
      {db::kMigrateToV2, 166, "78cf279c15a9e8edd55f3e5457422bdf6d2e2765610b67be41f23d4787512579"},
      {db::kMigrateToV3, 235, "9ca60daf1955d6759842d161a78e628fa91fc5fa5ab08946943d5cc7631e0748"},
      {db::kMigrateToV4, 881, "471fdf45c69153b78300c15892c3f5cc136269cbc29858953dc322794e7d972f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.script.size(), c.size);
    // Prints the script's first 40 characters on failure to show which script changed.
    EXPECT_EQ(sha256_hex(c.script), c.sha256) << c.script.substr(0, 40);
  }
}

// Every entry of sqlite_schema, automatic indexes included, one per line.
std::string schema_text(db::Db& db) {
  // Automatic indexes have a NULL sql, hence the ifnull. Ordering by name makes texts from two
  // databases comparable line by line.
  auto stmt = db.prepare("SELECT type, name, tbl_name, ifnull(sql, '-') FROM sqlite_schema ORDER BY name");
  EXPECT_TRUE(stmt.has_value());
  std::string text;
  // Steps until no row is left, joining the four columns with '|' and ending each row with a
  // newline.
  while (*stmt->step())
    for (int i = 0; i < 4; ++i) text += stmt->column_text(i) + (i == 3 ? "\n" : "|");
  return text;
}

// A workspace file for `id` at `version` (1 to 4), built by the real scripts.
void build_workspace_file(const fs::path& file, int version, std::string_view id) {
  fs::create_directories(file.parent_path());
  auto db = db::Db::open(file.string(), db::kReadWriteCreate);
  ASSERT_TRUE(db.has_value());
  // The id is inserted right after the version-1 script, so every migration runs over an
  // identified workspace.
  ASSERT_TRUE(db->exec(db::kSchemaV1));
  ASSERT_TRUE(db::insert_workspace_id(*db, id));
  // Runs migrations up to the target: for version 3 it runs migration_from(1) and
  // migration_from(2).
  for (int v = 1; v < version; ++v) ASSERT_TRUE(db->exec(db::migration_from(v)));
}

TEST(Schema, FreshAndMigratedDatabasesKeepTheSameTexts) {
  TempDir dir;
  // The fresh database's schema text is the reference that each migrated file must reproduce.
  ASSERT_OK_AND_GET(fresh, db::open_workspace(dir.path() / "fresh", "ws-1"));
  std::string expected = schema_text(fresh);

  // Leaves out SQLite's internal entries, so only the tables and indexes from the scripts are
  // listed.
  ASSERT_OK_AND_GET(names, fresh.query_text("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema "
                                            "WHERE name NOT LIKE 'sqlite%' ORDER BY name)"));
  EXPECT_EQ(names,
            "activities activities_due companies contacts deals events events_record leads quotes ticket_updates "
            "tickets workspace");
  // The version-4 scripts give user_version 4, the newest version that opens.
  EXPECT_EQ(*fresh.query_int64("PRAGMA application_id"), 1447841106);
  EXPECT_EQ(*fresh.query_int64("PRAGMA user_version"), 4);
  // ALTER TABLE inserted the version-3 columns into the kept CREATE text.
  EXPECT_EQ(*fresh.query_text("SELECT sql FROM sqlite_schema WHERE name='contacts'"),
            "CREATE TABLE contacts (\r\n"
            " id INTEGER PRIMARY KEY, company INTEGER REFERENCES companies, name TEXT NOT NULL, email TEXT NOT "
            "NULL,\r\n"
            " phone TEXT NOT NULL, owner TEXT NOT NULL, notes TEXT NOT NULL, tags TEXT NOT NULL\r\n"
            ", address TEXT NOT NULL DEFAULT '', job_title TEXT NOT NULL DEFAULT '', preferred_contact TEXT NOT "
            "NULL DEFAULT '')");

  // Builds files at versions 1 to 3 and adds a row before migrating, so the test shows that
  // existing rows get the new columns.
  for (int version = 1; version <= 3; ++version) {
    SCOPED_TRACE(version);
    fs::path data = dir.path() / ("v" + std::to_string(version));
    fs::path file = db::workspace_file(data, "ws-1");
    build_workspace_file(file, version, "ws-1");
    {
      // The inner scope closes this connection before open_workspace migrates the same file.
      ASSERT_OK_AND_GET(old, db::Db::open(file.string(), db::kReadWriteCreate));
      ASSERT_TRUE(
          old.run("INSERT INTO contacts(company,name,email,phone,owner,notes,tags) "
                  "VALUES(NULL,'Cy','','','Ann','','')"));
    }
    ASSERT_OK_AND_GET(migrated, db::open_workspace(data, "ws-1"));
    EXPECT_EQ(schema_text(migrated), expected);
    // "|Cy": the three version-3 columns are empty for the old row and the name survives.
    EXPECT_EQ(*migrated.query_text("SELECT address||job_title||preferred_contact||'|'||name FROM contacts"), "|Cy");
  }
}

// Opens with our own connection to change a fixture.
void change_file(const fs::path& file, std::string_view sql) {
  auto db = db::Db::open(file.string(), db::kReadWriteCreate);
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec(sql)) << sql;
}

TEST(OpenWorkspace, TableOfFiles) {
  const std::string identity = "This file is not a compatible backup of this CRM workspace.";
  using Setup = std::function<void(const fs::path&)>;
  // at builds a file at a version, then adds SQL over an existing setup, and raw creates a file
  // holding only the given SQL with no script run.
  auto at = [](int version) -> Setup {
    return [version](const fs::path& file) { build_workspace_file(file, version, "ws-1"); };
  };
  auto then = [](Setup first, std::string sql) -> Setup {
    return [first, sql](const fs::path& file) {
      first(file);
      change_file(file, sql);
    };
  };
  auto raw = [](std::string sql) -> Setup {
    return [sql](const fs::path& file) {
      fs::create_directories(file.parent_path());
      change_file(file, sql);
    };
  };
  struct Case {
    const char* name;
    Setup setup;        // empty: no file yet
    std::string error;  // empty: opens
  } cases[] = {
      {"new file", {}, ""},
      {"version 1", at(1), ""},
      {"version 2", at(2), ""},
      {"version 3", at(3), ""},
      {"version 4", at(4), ""},
      {"negative version over a version-2 schema", then(at(2), "PRAGMA user_version=-1"), ""},
      {"version 5", then(at(4), "PRAGMA user_version=5"), identity},
      {"other workspace", [](const fs::path& file) { build_workspace_file(file, 4, "ws-2"); }, identity},
      {"same workspace in other letter case", [](const fs::path& file) { build_workspace_file(file, 4, "WS-1"); },
       identity},
      {"other application id", then(at(4), "PRAGMA application_id=1"), identity},
      {"empty workspace table", then(at(4), "DELETE FROM workspace"), "Query returned no rows"},
      {"migration to 3 fails", then(at(1), "ALTER TABLE contacts ADD COLUMN address TEXT"),
       "duplicate column name: address"},
      {"version 0 with a workspace table", raw("CREATE TABLE workspace(id TEXT)"), "table workspace already exists"},
      {"negative version without contacts", raw("CREATE TABLE t(x); PRAGMA user_version=-1"),
       "no such table: contacts"},
      {"not a database",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         std::ofstream(file) << std::string(4096, 'x');
       },
       "file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path file = db::workspace_file(dir.path(), "ws-1");
    if (c.setup) c.setup(file);
    // Snapshot of the file, used to show that a refused open leaves it byte for byte unchanged.
    std::string before = c.setup ? read_file(file) : "";
    {
      auto opened = db::open_workspace(dir.path(), "ws-1");
      if (!c.error.empty()) {
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().text, c.error);
        EXPECT_EQ(read_file(file), before);
        // A leftover rollback journal would mean a failed open left a write in flight.
        EXPECT_FALSE(fs::exists(file.string() + "-journal"));
      } else {
        ASSERT_TRUE(opened.has_value()) << opened.error().text;
        EXPECT_FALSE(opened->in_transaction());
        EXPECT_TRUE(db::check_workspace_identity(*opened, "ws-1"));
        EXPECT_EQ(*opened->query_text("SELECT group_concat(id) FROM workspace"), "ws-1");
        // Opening a file already at version 4 must not rewrite it.
        if (std::string_view(c.name) == "version 4") {
          EXPECT_EQ(read_file(file), before);
        }
      }
    }
    // Checked after the scope, so open_workspace must release its descriptor on success and on
    // failure alike.
    EXPECT_EQ(open_descriptors(file), 0);
  }
}

// SQLite's own file opens never wait: a named pipe where a database is
// expected is refused, where an open of it would wait for a writer. A writer
// that comes and goes releases an open stuck on the pipe, so that a failure
// cannot hang; the pipe then opens as an empty file, which the open reports
// as a success.
TEST(Db, APipeIsRefusedNotWaitedOn) {
  TempDir dir;
  fs::path pipe = dir.path() / "pipe.sqlite";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Tries read-only and read-write in turn, each on a separate thread so that a blocked open
  // cannot stall the test.
  for (int flags : {db::kReadOnly, db::kReadWrite}) {
    auto opened = std::async(std::launch::async, [&] {
      auto db = db::Db::open(pipe.string(), flags);
      return db ? std::string("opened") : db.error().text;
    });
    while (opened.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_EQ(opened.get(), "unable to open database file") << flags;
  }
}

// The folder name under "workspaces" is a fixed hex digest of the id.
TEST(OpenWorkspace, FolderIsTheDigestOfTheWorkspaceId) {
  TempDir dir;
  ASSERT_OK_AND_GET(db, db::open_workspace(dir.path(), "abc"));
  EXPECT_TRUE(fs::exists(dir.path() / "workspaces" /
                         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" / "velmarcrm.db"));
  // Ids are hashed as given, so "ABC" and "abc" get different files.
  EXPECT_NE(db::workspace_file(dir.path(), "ABC"), db::workspace_file(dir.path(), "abc"));
}

TEST(OpenWorkspace, ForeignKeysAreOnOutsideAnyTransaction) {
  TempDir dir;
  ASSERT_OK_AND_GET(db, db::open_workspace(dir.path(), "ws-1"));
  // Besides foreign keys, open_workspace sets synchronous to 2 (FULL) and turns trusted_schema
  // off.
  EXPECT_EQ(*db.query_int64("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(*db.query_int64("PRAGMA synchronous"), 2);
  EXPECT_EQ(*db.query_int64("PRAGMA trusted_schema"), 0);
  // No company with id 7 exists, so the REFERENCES constraint refuses the row.
  auto orphan = db.run("INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(7,'a','','','','','')");
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().text, "FOREIGN KEY constraint failed");
}

TEST(OpenWorkspace, ADatabaseLockedByAnotherConnection) {
  testing::ShortBusyTimeout short_timeout(50);
  TempDir dir;
  fs::path file = db::workspace_file(dir.path(), "ws-1");
  { ASSERT_TRUE(db::open_workspace(dir.path(), "ws-1")); }
  {
    ASSERT_OK_AND_GET(other, db::Db::open(file.string(), db::kReadWriteCreate));
    // BEGIN IMMEDIATE holds a write lock on another connection, so open_workspace must fail with
    // SQLite's locked error rather than succeed.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    auto locked = db::open_workspace(dir.path(), "ws-1");
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().text, "database is locked");
    ASSERT_TRUE(other.exec("COMMIT"));
  }
  // SQLite defers closing a descriptor while another connection of the
  // process holds locks on the file; once that one is gone, nothing is left.
  EXPECT_EQ(open_descriptors(file), 0);
  // Once the other connection has committed and closed, the same open succeeds.
  EXPECT_TRUE(db::open_workspace(dir.path(), "ws-1"));
}

}  // namespace
}  // namespace velmar
