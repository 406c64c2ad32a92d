// Backup files: writing, validation against the schema scripts, restore.
#include "backup/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <tuple>

#include "db/schema.h"
#include "db/snapshot.h"
#include "db/sqlite.h"
#include "db/workspace.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "support.h"

namespace velmar {
namespace {

using testing::filter_calls;
using testing::read_file;
using testing::SmallDisk;
using testing::TempDir;

constexpr std::string_view kWorkspace = "ws-main";

#define ASSERT_OK(expr)                                 \
  do {                                                  \
    auto ok_result_ = (expr);                           \
    ASSERT_TRUE(ok_result_) << ok_result_.error().text; \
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

// The names in `dir`.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Whether `dir` comes to hold exactly `names`. A FUSE mount keeps a file
// removed while it is open under a hidden name until the mount has been told
// it is closed, which it is told after the close returns.
::testing::AssertionResult leaves_only(const std::filesystem::path& dir, const std::set<std::string>& names) {
  if (testing::eventually([&] { return names_in(dir) == names; })) return ::testing::AssertionSuccess();
  std::string held;
  for (const auto& name : names_in(dir)) held += " " + name;
  return ::testing::AssertionFailure() << dir << " holds" << held;
}

void write_text(const std::filesystem::path& file, std::string_view text) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// About 4 MB of change log: many copy steps, more than the page cache holds.
constexpr std::string_view kManyEvents =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<20000) "
    "INSERT INTO events(entity,record,message) SELECT 'lead', x, hex(randomblob(90)) FROM n;";

// About 1 MB of change log: several copy steps, and below the 2 MiB beyond
// which fusefat garbles files on its own.
constexpr std::string_view kAboutOneMegabyte =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<5000) "
    "INSERT INTO events(entity,record,message) SELECT 'lead', x, hex(randomblob(90)) FROM n;";

constexpr std::string_view kSomeRecords =
    "INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Acme','a@acme.test','1','Ann','','');"
    "INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(1,'Bo','','','Ann','n','');"
    "INSERT INTO leads(name,company_name,email,phone,source,status,owner,notes) "
    "VALUES('Lead','Acme','','','Web','New','Ann','');";

// Whether some thread or process waits in /proc/locks for an flock on the
// file or folder `path`: the kernel lists such a waiter with "->".
bool someone_waits_to_lock(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  return false;
}

// Waits, within a generous deadline, until `done` ends or waits for an flock
// on `path`; true when it waits.
bool waits_for_lock(const std::future<void>& done, const std::filesystem::path& path) {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline;) {
    if (someone_waits_to_lock(path)) return true;
    if (done.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return false;
  }
  return false;
}

// Holds an flock on `path` (a folder) while it lives, as another instance would.
class HeldFlock {
 public:
  HeldFlock(const std::filesystem::path& path, int operation)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, operation), 0);
  }
  ~HeldFlock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// The renames of this process, whichever call the C library makes for them
// (renameat2, which takes flags, is not among them).
const std::initializer_list<long> kRenames = {
#ifdef SYS_rename
    SYS_rename,
#endif
    SYS_renameat};

constexpr std::string_view kEndedAtTrap = "ended at a trap";
constexpr std::string_view kStuck = "stuck";

// Runs `body` in a forked child and answers the text it returned;
// kEndedAtTrap where the child ended at SIGSYS (a call that filter_calls
// traps, before that call ran, or a step of `body` that raises it), nothing
// of it running after; kStuck where `stuck` came true first, which kills
// the child, so that a wait that would never end fails the test instead.
std::string in_child(const std::function<std::string()>& body, const std::function<bool()>& stuck = {}) {
  constexpr int kTrapped = 77;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::signal(SIGSYS, [](int) { ::_exit(kTrapped); });
    std::string answer = body();
    ssize_t written = ::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (stuck && stuck()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(pipe_fds[0]);
      return std::string(kStuck);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kTrapped) {
    ::close(pipe_fds[0]);
    return std::string(kEndedAtTrap);
  }
  return testing::read_to_end(pipe_fds[0]);
}

// Whether some thread or process waits for the flock of a restore folder in
// `workspaces`; only a restore takes those, so such a wait never ends.
bool waits_for_a_restore_folder(const std::filesystem::path& workspaces) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(workspaces, ec))
    if (entry.path().filename().string().starts_with(backup::kRestoringPrefix) && someone_waits_to_lock(entry.path()))
      return true;
  return false;
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto live = db::open_workspace(dir_.path() / "data", kWorkspace);
    ASSERT_TRUE(live) << live.error().text;
    live_ = std::move(*live);
    ASSERT_TRUE(live_.exec(kSomeRecords));
    ASSERT_TRUE(
        live_.exec("INSERT INTO deals(contact,name,stage,value,currency,probability,expected,next_action,owner) "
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
  // Where a restore keeps its private copy of the backup file.
  std::filesystem::path scratch() const { return dir_.path() / "data"; }

  // A backup of the live file extended with holes to `bytes`, with a header
  // that promises as many pages: a file that stores far less than it promises.
  void make_sparse_backup(const std::filesystem::path& file, std::uint32_t bytes) {
    ASSERT_OK(backup::write_backup(live_, file, kWorkspace));
    const std::uint32_t pages = bytes / 4096;
    ASSERT_EQ(*backup::query_user_version(live_), 4);
    ASSERT_EQ(*live_.query_int64("PRAGMA page_size"), 4096);
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{pages} * 4096), 0);
    const unsigned char count[4] = {
        static_cast<unsigned char>(pages >> 24), static_cast<unsigned char>((pages >> 16) & 0xff),
        static_cast<unsigned char>((pages >> 8) & 0xff), static_cast<unsigned char>(pages & 0xff)};
    ASSERT_EQ(::pwrite(fd, count, 4, 28), 4);
    ::close(fd);
  }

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
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>({"data", "round.crmbackup"}));

  ASSERT_TRUE(live_.exec("UPDATE companies SET name='Changed'; DELETE FROM ticket_updates; DELETE FROM tickets;"));
  ASSERT_NE(snapshot(live_), before);
  std::string backup_bytes = read_file(file);

  ASSERT_OK(backup::restore_backup(live_, file, kWorkspace, scratch()));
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
  ASSERT_OK(backup::restore_backup(live_, file, kWorkspace, scratch()));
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
      {"empty workspace table", [](auto& p) { make_file(p, 4, kWorkspace, "DELETE FROM workspace;"); }, kNoRowsText},
      {"empty workspace table at version 3", [](auto& p) { make_file(p, 3, kWorkspace, "DELETE FROM workspace;"); },
       kNoRowsText},
      {"UTF-16 text", [](auto& p) { make_file(p, 4, kWorkspace, "", kUtf16SchemaV1); }, backup::kIncompatibleSchema},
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
    auto restored = backup::restore_backup(live_, file, kWorkspace, scratch());
    EXPECT_EQ(restored ? "restored" : restored.error().text, cases[i].expected);
    ASSERT_EQ(read_file(live_file()), live_bytes);
  }
}

// A backup of many copy steps, more than the page cache holds: a rejected one
// leaves the live file as it was, an accepted one arrives whole.
TEST_F(BackupTest, LargeBackupIsRestoredWholeOrNotAtAll) {
  auto rejected = path("large-rejected.crmbackup");
  make_file(
      rejected, 4, kWorkspace,
      std::string(kManyEvents) +
          "PRAGMA foreign_keys=OFF;"
          "INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(99,'Ghost','','','Ann','','');");
  std::string live_bytes = read_file(live_file());
  json before = snapshot(live_);
  auto refused = backup::restore_backup(live_, rejected, kWorkspace, scratch());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, backup::kIntegrityFailed);
  EXPECT_TRUE(read_file(live_file()) == live_bytes) << "the live file changed";
  EXPECT_FALSE(std::filesystem::exists(live_file().string() + "-journal"));
  EXPECT_EQ(snapshot(live_), before);

  auto accepted = path("large-accepted.crmbackup");
  make_file(accepted, 4, kWorkspace, kManyEvents);
  ASSERT_OK(backup::restore_backup(live_, accepted, kWorkspace, scratch()));
  auto file = db::Db::open(accepted.string(), db::kReadOnly);
  ASSERT_TRUE(file);
  json restored = snapshot(live_);
  EXPECT_EQ(restored["events"].size(), 20000u);
  EXPECT_EQ(restored, snapshot(*file));
}

// A backup left in WAL mode by another tool restores like any other, and the
// workspace stays in rollback-journal mode. SQLite makes no WAL or index
// beside the chosen file to read it.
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
  const auto beside = names_in(file.parent_path());
  ASSERT_OK(backup::restore_backup(live_, file, kWorkspace, scratch()));
  EXPECT_EQ(snapshot(live_), expected);
  EXPECT_EQ(names_in(file.parent_path()), beside);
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

  // A file the user saves under the name while the copy runs stays too, and
  // the copy goes: on a local disk and on one that reserves the name (FAT).
  auto fat = testing::FuseMount::fat(path("fat.img"), 16 << 20, path("fat"));
  if (!fat.mounted()) GTEST_SKIP() << fat.skip_reason();
  ASSERT_TRUE(live_.exec(kAboutOneMegabyte));
  for (const auto& folder : {path("local"), path("fat")}) {
    SCOPED_TRACE(folder);
    std::filesystem::create_directories(folder);
    auto late = folder / "late.crmbackup";
    auto raced = backup::write_backup(live_, late, kWorkspace, {}, [&] {
      if (!std::filesystem::exists(late)) write_text(late, "precious");
    });
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error().text, "File exists (os error 17)");
    EXPECT_TRUE(leaves_only(folder, {"late.crmbackup"}));
    EXPECT_EQ(read_file(late), "precious");
  }
}

TEST_F(BackupTest, BackupThatFailsValidationIsRemoved) {
  auto file = path("wrong.crmbackup");
  auto written = backup::write_backup(live_, file, "ws-someone-else");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, db::kIdentityText);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>({"data"}));  // nor a partial file

  auto missing_folder = backup::write_backup(live_, path("no-such-folder") / "x.crmbackup", kWorkspace);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().text, "No such file or directory (os error 2)");
}

// A restore whose copy never gets the live file's write lock (another
// connection keeps reading it) gives up after the busy time-out instead of
// retrying for ever.
TEST_F(BackupTest, CopyThatStaysBusyGivesUp) {
  testing::ShortBusyTimeout short_timeout(200);
  auto file = path("a.crmbackup");
  ASSERT_OK(backup::write_backup(live_, file, kWorkspace));
  live_.close();
  auto reopened = db::open_workspace(dir_.path() / "data", kWorkspace);
  ASSERT_TRUE(reopened);
  std::string live_bytes = read_file(live_file());
  json before = snapshot(*reopened);
  auto reader = db::Db::open(live_file().string(), db::kReadOnly);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM companies;"));
  auto restored = backup::restore_backup(*reopened, file, kWorkspace, scratch());
  reader->rollback_if_open();
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text, "database is locked");
  EXPECT_EQ(read_file(live_file()), live_bytes);
  EXPECT_EQ(snapshot(*reopened), before);
}

// A file at the chosen name's journal name belongs to someone else: the
// backup neither reads nor removes it.
TEST_F(BackupTest, FileAtTheJournalNameIsLeftAlone) {
  auto file = path("kept.crmbackup");
  auto journal = path("kept.crmbackup-journal");
  write_text(journal, "someone else's");
  ASSERT_OK(backup::write_backup(live_, file, kWorkspace));
  EXPECT_EQ(read_file(journal), "someone else's");
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>({"data", "kept.crmbackup", "kept.crmbackup-journal"}));
  // The backup itself is whole: a copy of it, away from that journal, validates.
  std::filesystem::copy_file(file, path("copy.crmbackup"));
  auto copy = db::Db::open(path("copy.crmbackup").string(), db::kReadOnly);
  ASSERT_TRUE(copy);
  ASSERT_OK(backup::validate_backup(*copy, kWorkspace));
  EXPECT_EQ(snapshot(*copy), snapshot(live_));
}

// A pipe, a folder or a link to a pipe is refused without being opened in a
// way that waits; so is a pipe lying at a real backup's journal name, which
// SQLite would open while reading the backup.
TEST_F(BackupTest, PipesAndFoldersAreRefusedWithoutWaiting) {
  auto good = path("good.crmbackup");
  ASSERT_OK(backup::write_backup(live_, good, kWorkspace));
  auto pipe = path("pipe.crmbackup");
  auto link = path("link.crmbackup");
  auto folder = path("folder.crmbackup");
  auto beside = path("beside.crmbackup");
  auto beside_journal = path("beside.crmbackup-journal");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(pipe.c_str(), link.c_str()), 0);
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(good, beside);
  ASSERT_EQ(::mkfifo(beside_journal.c_str(), 0600), 0);

  struct Case {
    std::string label;
    std::function<Status()> run;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"restore from a pipe", [&] { return backup::restore_backup(live_, pipe, kWorkspace, scratch()); },
       backup::kNotRegularFile},
      {"restore from a link to a pipe", [&] { return backup::restore_backup(live_, link, kWorkspace, scratch()); },
       backup::kNotRegularFile},
      {"restore from a folder", [&] { return backup::restore_backup(live_, folder, kWorkspace, scratch()); },
       backup::kNotRegularFile},
      // SQLite takes a journal it cannot open for a hot one it may not roll back.
      {"restore beside a pipe at the journal name",
       [&] { return backup::restore_backup(live_, beside, kWorkspace, scratch()); },
       "attempt to write a readonly database"},
      {"backup onto a pipe", [&] { return backup::write_backup(live_, pipe, kWorkspace); },
       "File exists (os error 17)"},
  };
  std::string live_bytes = read_file(live_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto done = std::async(std::launch::async, c.run);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting on a pipe";
      // A writer that comes and goes lets the stuck open return.
      for (const auto& p : {pipe, beside_journal}) ::close(::open(p.c_str(), O_WRONLY | O_NONBLOCK));
    }
    Status result = done.get();
    EXPECT_EQ(result ? "done" : result.error().text, c.expected);
    EXPECT_EQ(read_file(live_file()), live_bytes);
  }
  EXPECT_EQ(names_in(dir_.path()),
            std::set<std::string>({"data", "good.crmbackup", "pipe.crmbackup", "link.crmbackup", "folder.crmbackup",
                                   "beside.crmbackup", "beside.crmbackup-journal"}));
  struct stat st {};
  ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Another connection that saves between every two steps of a copy makes
// SQLite start an online copy of the live database over at each save; the
// copy still ends while it goes on saving (it would save a hundred times
// before it stopped). A restore's copy holds the live file until it is done:
// no save gets in between its steps.
TEST_F(BackupTest, CopyEndsWhileAnotherConnectionKeepsSaving) {
  ASSERT_TRUE(live_.exec(kManyEvents));  // about 4 MB: many steps
  auto steady = path("steady.crmbackup");
  ASSERT_OK(backup::write_backup(live_, steady, kWorkspace));
  struct Case {
    std::string label;
    std::function<Status(const std::function<void()>&)> run;
    bool saves_get_in;
  };
  std::vector<Case> cases = {
      {"backup",
       [&](const auto& between_steps) {
         return backup::write_backup(live_, path("busy.crmbackup"), kWorkspace, {}, between_steps);
       },
       true},
      {"restore",
       [&](const auto& between_steps) {
         return backup::restore_backup(live_, steady, kWorkspace, scratch(), between_steps);
       },
       false},
  };
  constexpr int kSavesBeforeStopping = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto writer = [&] {
      testing::ShortBusyTimeout at_once(0);  // a save the copy keeps out fails at once
      return db::Db::open(live_file().string(), db::kReadWriteCreate);
    }();
    ASSERT_TRUE(writer) << writer.error().text;
    int attempts = 0, saves = 0;
    Status done = c.run([&] {
      if (attempts == kSavesBeforeStopping) return;
      ++attempts;
      if (writer->exec("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('W','','','Ann','','')"))
        ++saves;
    });
    EXPECT_TRUE(done) << done.error().text;
    EXPECT_GT(attempts, 0);
    EXPECT_LT(attempts, kSavesBeforeStopping) << "the copy ended only once the other connection stopped saving";
    EXPECT_EQ(saves > 0, c.saves_get_in) << saves;
  }
}

// Partial files that a killed instance left are removed; one that another
// instance is still writing (it holds its lock) stays, and so does every
// other file: a backup the user saved here under a name that merely begins
// like a partial file's, and a journal that belongs to no partial file.
TEST(BackupPartialFiles, CleanUpSparesFilesInUseAndEverythingElse) {
  TempDir dir;
  std::string prefix(backup::kPartialPrefix);
  const std::string a = prefix + "0a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  const std::string b = prefix + "0b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  const std::string c = prefix + "0c4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  const std::string saved = prefix + "mine.crmbackup";
  const std::string stray = prefix + "gone.crmbackup-journal";
  const std::string other_end = prefix + "0d4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.bak";
  for (const std::string& name : std::vector<std::string>{a, a + "-journal", b + "-journal", c, c + "-journal", saved,
                                                          stray, other_end, "before-restore-x.crmbackup", "notes.txt"})
    write_text(dir.path() / name, "x");
  int in_use = ::open((dir.path() / c).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in_use, 0);
  ASSERT_EQ(::flock(in_use, LOCK_EX), 0);

  backup::remove_partial_backups(dir.path());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>({c, c + "-journal", saved, stray, other_end,
                                                         "before-restore-x.crmbackup", "notes.txt"}));
  ::close(in_use);
  backup::remove_partial_backups(dir.path());
  EXPECT_EQ(names_in(dir.path()),
            std::set<std::string>({saved, stray, other_end, "before-restore-x.crmbackup", "notes.txt"}));
  backup::remove_partial_backups(dir.path() / "missing");  // no folder: nothing to do
}

// A marker is a file named "partial-backup-" and a lowercase version-4 UUID
// whose text is the absolute path of a file of the partial-name form: the
// clean-up removes that file and its journal unless a running copy holds the
// marker, and then the marker. Every other file stays, in either folder,
// whatever its name begins with or its text names: a backup the user saved
// as "partial-backup-december.crmbackup" is a backup.
TEST(BackupPartialFiles, MarkersNameTheOnlyFilesRemovedElsewhere) {
  TempDir dir;
  auto recovery = dir.path() / "recovery";
  auto chosen = dir.path() / "chosen";
  std::filesystem::create_directories(recovery);
  std::filesystem::create_directories(chosen);
  std::string prefix(backup::kPartialPrefix);
  auto marker = [](std::string_view uuid_start) {
    return std::string(backup::kPartialMarkerPrefix) + std::string(uuid_start) + "-6f1d-4e8a-9b7c-5d2e1f0a9b8c";
  };
  const std::string killed = prefix + "0b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  const std::string running = prefix + "1b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  const std::string unmarked = prefix + "2b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  const std::string named_by_users_files = prefix + "4b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  const std::string gone = prefix + "3b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  for (const std::string& name :
       {killed, killed + "-journal", gone + "-journal", running, unmarked, named_by_users_files,
        std::string("notes.txt"), prefix + "odd.tmp", std::string("VelmarCRM-1.crmbackup")})
    write_text(chosen / name, "x");
  write_text(recovery / marker("00000001"), (chosen / killed).string());
  write_text(recovery / marker("00000002"), (chosen / "notes.txt").string());  // not a partial name
  write_text(recovery / marker("00000003"), (chosen / "VelmarCRM-1.crmbackup").string());
  write_text(recovery / marker("00000004"), (chosen / (prefix + "odd.tmp")).string());  // no UUID
  // relative, to the folder the program runs in
  write_text(recovery / marker("00000005"), std::filesystem::relative(chosen / unmarked).string());
  write_text(recovery / marker("00000006"), (chosen / running).string());
  write_text(recovery / marker("00000007"), (chosen / gone).string());  // gone already, its journal left
  write_text(recovery / marker("00000008"), "");
  // The user's files, whose names begin like a marker's.
  const std::string target = (chosen / named_by_users_files).string();
  const std::vector<std::string> users_files = {
      "partial-backup-december.crmbackup", marker("00000009") + ".crmbackup",
      "partial-backup-0B4A3C2E-6F1D-4E8A-9B7C-5D2E1F0A9B8C",  // upper case
      "partial-backup-0b4a3c2e-6f1d-1e8a-9b7c-5d2e1f0a9b8c",  // version 1
  };
  for (const std::string& name : users_files) write_text(recovery / name, target);
  int in_use = ::open((recovery / marker("00000006")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in_use, 0);
  ASSERT_EQ(::flock(in_use, LOCK_EX), 0);

  std::set<std::string> left_alone(users_files.begin(), users_files.end());
  for (const char* id : {"00000002", "00000003", "00000004", "00000005", "00000008"}) left_alone.insert(marker(id));
  backup::remove_partial_backups(recovery);
  EXPECT_EQ(names_in(chosen), std::set<std::string>({running, unmarked, named_by_users_files, "notes.txt",
                                                     prefix + "odd.tmp", "VelmarCRM-1.crmbackup"}));
  std::set<std::string> expected = left_alone;
  expected.insert(marker("00000006"));
  EXPECT_EQ(names_in(recovery), expected);
  for (const std::string& name : users_files) EXPECT_EQ(read_file(recovery / name), target) << name;
  ::close(in_use);
  backup::remove_partial_backups(recovery);
  EXPECT_EQ(names_in(chosen), std::set<std::string>({unmarked, named_by_users_files, "notes.txt", prefix + "odd.tmp",
                                                     "VelmarCRM-1.crmbackup"}));
  EXPECT_EQ(names_in(recovery), left_alone);
}

// A backup that fails leaves neither its partial file nor its marker.
// Another instance that starts while a copy runs clears what killed copies
// left, never the running copy's marker and partial file, which are locked
// from before they have their names: in "recovery" itself and in a folder of
// the user's.
TEST_F(BackupTest, CleanUpWhileACopyRunsLeavesItAlone) {
  ASSERT_TRUE(live_.exec(kAboutOneMegabyte));
  auto recovery = path("recovery");
  std::filesystem::create_directories(recovery);
  for (const auto& file : {path("b.crmbackup"), recovery / "kept.crmbackup"}) {
    SCOPED_TRACE(file);
    int cleanups = 0;
    ASSERT_OK(backup::write_backup(live_, file, kWorkspace, recovery, [&] {
      ++cleanups;
      backup::remove_partial_backups(recovery);
    }));
    EXPECT_GT(cleanups, 0);
  }
  EXPECT_EQ(names_in(recovery), std::set<std::string>({"kept.crmbackup"}));
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>({"b.crmbackup", "data", "recovery"}));
}

TEST_F(BackupTest, MarkerLivesOnlyAsLongAsTheCopy) {
  auto recovery = path("recovery");
  std::filesystem::create_directories(recovery);
  auto refused = backup::write_backup(live_, path("other.crmbackup"), "ws-someone-else", recovery);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(names_in(recovery).empty());
  ASSERT_OK(backup::write_backup(live_, path("mine.crmbackup"), kWorkspace, recovery));
  EXPECT_TRUE(names_in(recovery).empty());
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>({"data", "mine.crmbackup", "recovery"}));
}

// A marker that cannot be written, in a folder that is missing, is a file,
// is full or is read-only, is no reason to refuse the backup: it is written
// without one, and the failed marker leaves nothing behind.
void expect_written_without_marker(db::Db& live, const std::filesystem::path& folder) {
  SCOPED_TRACE(folder.filename().string());
  auto file = folder.parent_path() / ("written-" + folder.filename().string() + ".crmbackup");
  ASSERT_OK(backup::write_backup(live, file, kWorkspace, folder));
  auto written = db::Db::open(file.string(), db::kReadOnly);
  ASSERT_TRUE(written);
  EXPECT_TRUE(backup::validate_backup(*written, kWorkspace));
}

TEST_F(BackupTest, BackupIsWrittenWhereNoMarkerCanBe) {
  write_text(path("a-file"), "x");
  expect_written_without_marker(live_, path("no-such-folder"));
  expect_written_without_marker(live_, path("a-file"));
}

// The full and read-only disks are tmpfs mounts.
TEST_F(BackupTest, BackupIsWrittenWhereTheDiskRefusesTheMarker) {
  SmallDisk full(path("full"), 1 << 20);
  SmallDisk read_only(path("read-only"), 1 << 20, true);
  if (!full.mounted() || !read_only.mounted()) GTEST_SKIP() << "needs a tmpfs mount (root)";
  full.fill();
  expect_written_without_marker(live_, path("full"));
  expect_written_without_marker(live_, path("read-only"));
  EXPECT_EQ(names_in(path("full")), std::set<std::string>({"filler"}));
}

// A marker appears under its name only once it is locked and its text is
// written and synced: no write ever reaches a file of the marker's name, so
// another instance's clean-up cannot find it unlocked or empty.
TEST_F(BackupTest, MarkerIsNeverWrittenUnderItsName) {
  auto recovery = path("recovery");
  std::filesystem::create_directories(recovery);
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, recovery.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY), 0);
  ASSERT_OK(backup::write_backup(live_, path("watched.crmbackup"), kWorkspace, recovery));

  std::vector<std::string> appeared, written;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      std::string name = event->len ? event->name : "";
      if (name.starts_with(backup::kPartialMarkerPrefix))
        (event->mask & IN_MODIFY ? written : appeared).push_back(name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(appeared.size(), 1u);
  EXPECT_TRUE(written.empty()) << written.size() << " writes to " << written.front();
  EXPECT_TRUE(names_in(recovery).empty());
}

// Counts the writes to files in `folder` from its creation on.
class WriteWatch {
 public:
  explicit WriteWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY), 0);
  }
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;
  ~WriteWatch() { ::close(fd_); }

  // The writes seen since the last call.
  int writes() {
    int count = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        ++count;
    return count;
  }

 private:
  int fd_;
};

// A backup is refused before anything is copied when its header promises
// more pages than the file stores (a file extended with holes) or more than
// the folder of the private copy has free: the copy never fills that disk.
TEST_F(BackupTest, BackupThatCannotFitIsRefusedBeforeCopying) {
  SmallDisk scratch(path("scratch"), 4 << 20);
  if (!scratch.mounted()) GTEST_SKIP() << "needs a tmpfs mount (root)";
  auto sparse = path("sparse.crmbackup");
  make_sparse_backup(sparse, 64 << 20);
  auto large = path("large.crmbackup");
  make_file(large, 4, kWorkspace, std::string(kManyEvents) + std::string(kManyEvents));  // about 8 MB
  ASSERT_GT(std::filesystem::file_size(large), 4u << 20);
  // Small backups whose WAL or journal beside them is what cannot be copied.
  auto sparse_wal = path("sparse-wal.crmbackup");
  ASSERT_OK(backup::write_backup(live_, sparse_wal, kWorkspace));
  write_text(sparse_wal.string() + "-wal", "");
  std::filesystem::resize_file(sparse_wal.string() + "-wal", 64 << 20);
  auto large_journal = path("large-journal.crmbackup");
  ASSERT_OK(backup::write_backup(live_, large_journal, kWorkspace));
  write_text(large_journal.string() + "-journal", std::string(6 << 20, 'j'));

  struct Case {
    std::filesystem::path file;
    std::string expected;
  };
  const std::string full = "No space left on device (os error 28)";
  std::string live_bytes = read_file(live_file());
  WriteWatch watch(path("scratch"));
  for (const Case& c : {Case{sparse, backup::kIntegrityFailed}, Case{large, full},
                        Case{sparse_wal, backup::kIntegrityFailed}, Case{large_journal, full}}) {
    SCOPED_TRACE(c.file.filename().string());
    auto valid = backup::validate_backup_file(c.file, kWorkspace, path("scratch"));
    EXPECT_EQ(valid ? "valid" : valid.error().text, c.expected);
    auto restored = backup::restore_backup(live_, c.file, kWorkspace, path("scratch"));
    EXPECT_EQ(restored ? "restored" : restored.error().text, c.expected);
    EXPECT_EQ(read_file(live_file()), live_bytes);
    EXPECT_TRUE(names_in(path("scratch")).empty());
    EXPECT_EQ(watch.writes(), 0) << "copied before it was refused";
  }
}

// A journal beside a chosen backup may end with the name of a super-journal,
// which SQLite deletes wherever it lies once it has played the journal back.
// Such a backup is refused, and the file it names, like the backup and its
// journal, stays as it was.
TEST_F(BackupTest, BackupWhoseJournalNamesAnotherFileIsRefused) {
  auto chosen = path("chosen.crmbackup");
  ASSERT_OK(backup::write_backup(live_, chosen, kWorkspace));
  {
    auto db = db::Db::open(chosen.string(), db::kReadWrite);
    ASSERT_TRUE(db && db->exec(kManyEvents));
  }
  testing::leave_hot_journal(chosen, "UPDATE events SET message=lower(message);");
  auto named = path("thesis.txt");
  write_text(named, "mine");
  // The record SQLite appends to a journal of a transaction over several
  // files: the lock page's number, the name, its length and byte sum, the
  // journal's magic.
  auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  const std::string name = named.string();
  std::uint32_t sum = 0;
  for (unsigned char ch : name) sum += ch;
  std::string record = be32(0x40000000 / 4096 + 1) + name + be32(std::uint32_t(name.size())) + be32(sum) +
                       std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  const auto journal = std::filesystem::path(chosen.string() + "-journal");
  write_text(journal, read_file(journal) + record);
  const std::string files = read_file(chosen) + read_file(journal);
  const auto scratch_names = names_in(scratch());

  auto valid = backup::validate_backup_file(chosen, kWorkspace, scratch());
  EXPECT_EQ(valid ? "valid" : valid.error().text, backup::kIntegrityFailed);
  EXPECT_EQ(read_file(named), "mine");
  EXPECT_EQ(read_file(chosen) + read_file(journal), files);
  EXPECT_EQ(names_in(scratch()), scratch_names);
}

// Through a FUSE mount, which answers as if every byte of a file were data,
// a backup extended with holes is still refused before anything is copied:
// nothing is written in the folder of the private copy.
TEST_F(BackupTest, SparseBackupOnAFuseMountIsRefusedBeforeCopying) {
  std::filesystem::create_directories(path("stick"));
  auto mount = testing::FuseMount::bindfs(path("stick"), path("mounted"));
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();
  make_sparse_backup(path("stick") / "sparse.crmbackup", 16 << 20);
  auto file = path("mounted") / "sparse.crmbackup";
  auto scratch = path("scratch");
  std::filesystem::create_directories(scratch);
  WriteWatch watch(scratch);

  std::string live_bytes = read_file(live_file());
  auto valid = backup::validate_backup_file(file, kWorkspace, scratch);
  EXPECT_EQ(valid ? "valid" : valid.error().text, backup::kIntegrityFailed);
  auto restored = backup::restore_backup(live_, file, kWorkspace, scratch);
  EXPECT_EQ(restored ? "restored" : restored.error().text, backup::kIntegrityFailed);
  EXPECT_EQ(read_file(live_file()), live_bytes);
  EXPECT_TRUE(names_in(scratch).empty());
  EXPECT_EQ(watch.writes(), 0) << "the file was copied before it was refused";
}

// Files of the creating form that a killed instance left in the folder are
// removed once nobody holds them; one in use, and files whose names merely
// begin alike, stay.
TEST(BackupPartialFiles, CleanUpRemovesCreatingFilesNobodyHolds) {
  TempDir dir;
  std::string prefix(backup::kCreatingPrefix);
  const std::string left = prefix + "0a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  const std::string in_use = prefix + "0b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp";
  const std::vector<std::string> users_files = {prefix + "mine.tmp",
                                                prefix + "0A4A3C2E-6F1D-4E8A-9B7C-5D2E1F0A9B8C.tmp",
                                                prefix + "0c4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.crmbackup"};
  for (const std::string& name : users_files) write_text(dir.path() / name, "x");
  write_text(dir.path() / left, "x");
  write_text(dir.path() / in_use, "x");
  int held = ::open((dir.path() / in_use).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  backup::remove_partial_backups(dir.path());
  std::set<std::string> expected(users_files.begin(), users_files.end());
  expected.insert(in_use);
  EXPECT_EQ(names_in(dir.path()), expected);
  ::close(held);
  backup::remove_partial_backups(dir.path());
  expected.erase(in_use);
  EXPECT_EQ(names_in(dir.path()), expected);
}

// A file of the creating form is unlocked for a moment between its exclusive
// create and its own flock, and its creator holds the folder's shared flock
// through that moment: the clean-up, running on its own thread while
// commands are answered, or in another instance, waits for it and never
// removes that file then; once the creator lets the folder go, an unlocked
// file of that form is one a killed creator left, and goes.
TEST(BackupPartialFiles, CleanUpWaitsForACreatorThatHasNotLockedItsFileYet) {
  TempDir dir;
  auto creating = dir.path() / (std::string(backup::kCreatingPrefix) + "0a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp");
  HeldFlock creator(dir.path(), LOCK_SH);
  write_text(creating, "");
  auto sweep = std::async(std::launch::async, [&] { backup::remove_partial_backups(dir.path()); });
  EXPECT_TRUE(waits_for_lock(sweep, dir.path())) << "the clean-up did not wait for the creator";
  EXPECT_TRUE(std::filesystem::exists(creating));
  creator.release();
  sweep.wait();
  EXPECT_FALSE(std::filesystem::exists(creating));
}

// On a disk that cannot make a file without a name, create_locked makes its
// creating file only under the folder's shared flock, so it waits while a
// clean-up holds the folder; the file it makes is locked and whole under its
// name, also where that name is a second one with a node of its own (bindfs,
// which links the creating file into place), and a disk without hard links
// reserves a name only after the caller was told.
TEST_F(BackupTest, NamedFilesAreMadeOnlyWhileNoCleanUpRuns) {
  auto fat = testing::FuseMount::fat(path("fat.img"), 16 << 20, path("fat"));
  if (!fat.mounted()) GTEST_SKIP() << fat.skip_reason();
  std::filesystem::create_directories(path("disk"));
  auto linking = testing::FuseMount::bindfs(path("disk"), path("linking"));
  if (!linking.mounted()) GTEST_SKIP() << linking.skip_reason();
  for (std::string_view disk : {"fat", "linking"}) {
    SCOPED_TRACE(disk);
    auto folder = path(disk);
    auto file = folder / "made";
    auto creating = folder / (std::string(backup::kCreatingPrefix) + "0a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.tmp");
    HeldFlock sweep(folder, LOCK_EX);
    std::optional<Result<Descriptor>> made;
    auto create = std::async(std::launch::async, [&] { made.emplace(create_locked(file, "text", creating)); });
    EXPECT_TRUE(waits_for_lock(create, folder)) << "the creator did not wait for the clean-up";
    EXPECT_TRUE(names_in(folder).empty());
    sweep.release();
    create.wait();
    ASSERT_TRUE(made && *made) << (made ? made->error().text : "not made");
    EXPECT_EQ(read_file(file), "text");
    int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "made unlocked";
    ::close(other);
  }

  // The reservation of a name: after the caller's record, never when the
  // record fails.
  auto folder = path("fat");
  write_text(folder / "from", "whole");
  auto refused = rename_without_replacing(folder / "from", folder / "to", [] { return Status(fail("no record")); });
  EXPECT_EQ(refused ? "renamed" : refused.error().text, "no record");
  EXPECT_EQ(names_in(folder), std::set<std::string>({"from", "made"}));
  bool recorded = false;
  ASSERT_OK(rename_without_replacing(folder / "from", folder / "to", [&] {
    recorded = !std::filesystem::exists(folder / "to");
    return Status{};
  }));
  EXPECT_TRUE(recorded);
  EXPECT_EQ(read_file(folder / "to"), "whole");

  // A name the user takes at the last moment, just before the reservation,
  // is never replaced, and a rename that fails once the name is reserved
  // leaves no reservation.
  write_text(folder / "from", "whole");
  auto late = rename_without_replacing(folder / "from", folder / "late", [&] {
    write_text(folder / "late", "precious");
    return Status{};
  });
  EXPECT_FALSE(late);
  EXPECT_EQ(read_file(folder / "late"), "precious");
  std::filesystem::create_directory(folder / "folder");
  EXPECT_FALSE(rename_without_replacing(folder / "folder", folder / "reserved"));
  EXPECT_EQ(names_in(folder), std::set<std::string>({"folder", "from", "late", "made", "to"}));
}

// A file system that refuses flock (as network shares mounted without locks
// do): create_locked fails with its text and leaves no file, neither under
// the name nor as a creating file, whether the file is made without a name or
// under one (FAT).
TEST_F(BackupTest, FilesThatCannotBeLockedAreNotMade) {
  auto fat = testing::FuseMount::fat(path("fat.img"), 16 << 20, path("fat"));
  if (!fat.mounted()) GTEST_SKIP() << fat.skip_reason();
  std::filesystem::create_directories(path("local"));
  for (const auto& folder : {path("local"), path("fat")}) {
    SCOPED_TRACE(folder);
    std::string answer = in_child([&] {
      if (!filter_calls({SYS_flock}, SECCOMP_RET_ERRNO | ENOLCK)) return std::string("no filter");
      auto made =
          create_locked(folder / "made", "text", folder / (std::string(backup::kCreatingPrefix) + uuid_v4() + ".tmp"));
      return made ? std::string("made") : made.error().text;
    });
    EXPECT_EQ(answer, "No locks available (os error 37)");
    EXPECT_TRUE(leaves_only(folder, {}));
  }
}

// A marker may also name, in the partial file's folder, the file that the
// partial file is created as and the backup's own name, which a disk without
// the no-replace rename and hard links reserves with an empty file. After a
// kill the clean-up removes those, but never a backup that got its name, and
// an empty file at the backup's name only where the marker records that the
// copy reserved it: without that record (a kill before the reservation, or
// the text of an older marker) the empty file is one the user made since. A
// marker whose folder is absent (a stick not plugged in) stays for a later
// start, and one whose names span two folders is not the program's.
TEST(BackupPartialFiles, MarkersNameWhatACopyMadeBesideItsPartialFile) {
  TempDir dir;
  auto recovery = dir.path() / "recovery";
  auto chosen = dir.path() / "chosen";
  auto other = dir.path() / "other";
  auto unplugged = dir.path() / "unplugged";
  for (const auto& folder : {recovery, chosen, other}) std::filesystem::create_directories(folder);
  auto uuid = [](char id) { return std::string(1, id) + "b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c"; };
  auto partial = [&](char id) { return std::string(backup::kPartialPrefix) + uuid(id) + ".tmp"; };
  auto creating = [&](char id) { return std::string(backup::kCreatingPrefix) + uuid(id) + ".tmp"; };
  auto marker = [&](char id) { return std::string(backup::kPartialMarkerPrefix) + uuid(id); };
  auto names = [](const std::filesystem::path& a, const std::filesystem::path& b, const std::filesystem::path& c) {
    return a.string() + '\0' + b.string() + '\0' + c.string();
  };
  struct stat chosen_st {};
  ASSERT_EQ(::stat(chosen.c_str(), &chosen_st), 0);
  const std::string device = '\0' + std::to_string(chosen_st.st_dev);
  auto copy_of = [&](char id, const std::string& backup) {
    return names(chosen / partial(id), chosen / creating(id), chosen / backup) + device;
  };

  struct Case {
    std::string label;
    char id;
    std::string text;
    std::vector<std::pair<std::filesystem::path, std::string>> files;  // path, content
    std::set<std::filesystem::path> left;
    bool marker_left;
  };
  std::vector<Case> cases = {
      {"killed with the name reserved",
       '1',
       copy_of('1', "r.crmbackup") + '\0' + "reserved",
       {{chosen / partial('1'), "x"}, {chosen / creating('1'), "x"}, {chosen / "r.crmbackup", ""}},
       {},
       false},
      {"killed before the reservation, an empty file made there since",
       '8',
       copy_of('8', "e.crmbackup"),
       {{chosen / partial('8'), "x"}, {chosen / "e.crmbackup", ""}},
       {chosen / "e.crmbackup"},
       false},
      {"an older marker, an empty file there",
       '9',
       names(chosen / partial('9'), chosen / creating('9'), chosen / "o.crmbackup"),
       {{chosen / partial('9'), "x"}, {chosen / "o.crmbackup", ""}},
       {chosen / "o.crmbackup"},
       false},
      {"the record cut short by a crash",
       'a',
       copy_of('a', "c.crmbackup") + '\0' + "res",
       {{chosen / partial('a'), "x"}, {chosen / "c.crmbackup", ""}},
       {chosen / "c.crmbackup"},
       false},
      {"a fifth field that is no record",
       'b',
       copy_of('b', "f.crmbackup") + '\0' + "reserved!",
       {{chosen / partial('b'), "x"}, {chosen / "f.crmbackup", ""}},
       {chosen / partial('b'), chosen / "f.crmbackup"},
       true},
      {"killed once the backup had its name",
       '2',
       names(chosen / partial('2'), chosen / creating('2'), chosen / "whole.crmbackup"),
       {{chosen / "whole.crmbackup", "SQLite format 3"}},
       {chosen / "whole.crmbackup"},
       false},
      {"killed once the backup had its name, the reservation recorded",
       'c',
       copy_of('c', "kept.crmbackup") + '\0' + "reserved",
       {{chosen / "kept.crmbackup", "SQLite format 3"}},
       {chosen / "kept.crmbackup"},
       false},
      {"a disk mounted anew under another device number, its partial file there",
       'd',
       names(chosen / partial('d'), chosen / creating('d'), chosen / "m.crmbackup") + '\0' +
           std::to_string(chosen_st.st_dev + 1),
       {{chosen / partial('d'), "x"}},
       {},
       false},
      {"a second name not of the creating form",
       'e',
       names(chosen / partial('e'), chosen / "notes.txt", chosen / "n.crmbackup") + device,
       {{chosen / partial('e'), "x"}, {chosen / "notes.txt", "x"}},
       {chosen / partial('e'), chosen / "notes.txt"},
       true},
      {"names in two folders",
       '3',
       names(chosen / partial('3'), other / creating('3'), chosen / "two.crmbackup"),
       {{chosen / partial('3'), "x"}, {other / creating('3'), "x"}, {chosen / "two.crmbackup", ""}},
       {chosen / partial('3'), other / creating('3'), chosen / "two.crmbackup"},
       true},
      {"two names",
       '4',
       (chosen / partial('4')).string() + '\0' + (chosen / creating('4')).string(),
       {{chosen / partial('4'), "x"}, {chosen / creating('4'), "x"}},
       {chosen / partial('4'), chosen / creating('4')},
       true},
      {"folder absent",
       '5',
       names(unplugged / partial('5'), unplugged / creating('5'), unplugged / "u.crmbackup"),
       {},
       {},
       true},
      {"folder absent, partial file alone", '6', (unplugged / partial('6')).string(), {}, {}, true},
      {"a device that is no number",
       '7',
       names(chosen / partial('7'), chosen / creating('7'), chosen / "d.crmbackup") + '\0' + "12a",
       {{chosen / partial('7'), "x"}},
       {chosen / partial('7')},
       true},
  };
  std::set<std::filesystem::path> expected_files;
  std::set<std::string> expected_markers;
  for (const Case& c : cases) {
    write_text(recovery / marker(c.id), c.text);
    for (const auto& [file, content] : c.files) write_text(file, content);
    expected_files.insert(c.left.begin(), c.left.end());
    if (c.marker_left) expected_markers.insert(marker(c.id));
  }
  backup::remove_partial_backups(recovery);
  std::set<std::filesystem::path> files;
  for (const auto& folder : {chosen, other})
    for (const auto& name : names_in(folder)) files.insert(folder / name);
  EXPECT_EQ(files, expected_files);
  EXPECT_EQ(names_in(recovery), expected_markers);
  EXPECT_EQ(read_file(chosen / "whole.crmbackup"), "SQLite format 3");

  // Plugged in at a later start, the absent folder's marker is followed.
  std::filesystem::create_directories(unplugged);
  write_text(unplugged / partial('6'), "x");
  backup::remove_partial_backups(recovery);
  EXPECT_TRUE(names_in(unplugged).empty());
  EXPECT_EQ(names_in(recovery),
            std::set<std::string>({marker('3'), marker('4'), marker('7'), marker('b'), marker('e')}));
}

// A disk without the no-replace rename but with hard links (bindfs, as FUSE
// shares often are): the backup takes its name through a link, and the
// partial file's name goes, so that the folder holds the backup alone.
TEST_F(BackupTest, BackupIsWrittenToADiskWithoutTheNoReplaceRename) {
  auto source = path("share-source");
  std::filesystem::create_directories(source);
  auto share = testing::FuseMount::bindfs(source, path("share"));
  if (!share.mounted()) GTEST_SKIP() << share.skip_reason();
  ASSERT_TRUE(live_.exec(kAboutOneMegabyte));
  auto recovery = path("recovery");
  std::filesystem::create_directories(recovery);
  auto file = path("share") / "b.crmbackup";
  ASSERT_OK(backup::write_backup(live_, file, kWorkspace, recovery));
  EXPECT_EQ(names_in(path("share")), std::set<std::string>({"b.crmbackup"}));
  EXPECT_TRUE(names_in(recovery).empty());
  auto written = db::Db::open(file.string(), db::kReadOnly);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(snapshot(*written), snapshot(live_));
}

// A copy killed on a FAT disk at a rename, the kill landing where it leaves
// the most: as its partial file takes its name (over the empty file that
// reserves it), and once copied, as the backup takes its name over such a
// reservation. The marker names all of it from before it exists, and records
// the backup name's reservation, so the next start removes what the copy
// made and the marker, and the user's own empty backup file beside it stays.
TEST_F(BackupTest, CopyKilledAtARenameOnADiskWithoutHardLinksLeavesNothingAfterTheNextStart) {
  auto fat = testing::FuseMount::fat(path("fat.img"), 64 << 20, path("fat"));
  if (!fat.mounted()) GTEST_SKIP() << fat.skip_reason();
  ASSERT_TRUE(live_.exec(kAboutOneMegabyte));
  auto recovery = path("recovery");
  std::filesystem::create_directories(recovery);
  auto folder = path("fat");
  write_text(folder / "mine.crmbackup", "");
  for (bool once_copied : {false, true}) {
    SCOPED_TRACE(once_copied ? "once copied" : "as the partial file is made");
    std::string answer = in_child([&] {
      bool armed = !once_copied && filter_calls(kRenames, SECCOMP_RET_TRAP);
      auto written = backup::write_backup(live_, folder / "b.crmbackup", kWorkspace, recovery, [&] {
        // Once copying, the only renames left are those that name the backup.
        if (!armed) armed = filter_calls(kRenames, SECCOMP_RET_TRAP);
      });
      return std::string(armed ? "armed" : "no filter") + (written ? ", written" : ", " + written.error().text);
    });
    ASSERT_EQ(answer, kEndedAtTrap);
    if (once_copied) {
      ASSERT_TRUE(std::filesystem::exists(folder / "b.crmbackup"));
      EXPECT_EQ(std::filesystem::file_size(folder / "b.crmbackup"), 0u);
    }
    EXPECT_EQ(names_in(recovery).size(), 1u);
    backup::remove_partial_backups(recovery);
    EXPECT_TRUE(leaves_only(folder, {"mine.crmbackup"}));
    EXPECT_TRUE(names_in(recovery).empty());
  }
}

// A disk without files made without a name, without the no-replace rename
// and without hard links (FAT through FUSE, as sticks are often reached):
// the backup is written there whole, the marker names every file the copy
// makes in that folder while it runs, nothing else is left, and a file the
// user has there is never replaced.
TEST_F(BackupTest, BackupIsWrittenToADiskWithoutHardLinks) {
  auto fat = testing::FuseMount::fat(path("fat.img"), 64 << 20, path("fat"));
  if (!fat.mounted()) GTEST_SKIP() << fat.skip_reason();
  ASSERT_TRUE(live_.exec(kAboutOneMegabyte));
  auto recovery = path("recovery");
  std::filesystem::create_directories(recovery);
  auto file = path("fat") / "b.crmbackup";
  std::string marker_text;
  ASSERT_OK(backup::write_backup(live_, file, kWorkspace, recovery, [&] {
    if (!marker_text.empty()) return;
    for (const auto& name : names_in(recovery)) marker_text = read_file(recovery / name);
  }));
  auto written = db::Db::open(file.string(), db::kReadOnly);
  ASSERT_TRUE(written) << written.error().text;
  ASSERT_OK(backup::validate_backup(*written, kWorkspace));
  EXPECT_EQ(snapshot(*written), snapshot(live_));
  EXPECT_EQ(names_in(path("fat")), std::set<std::string>({"b.crmbackup"}));
  EXPECT_TRUE(names_in(recovery).empty());

  // partial file, creating file, the backup's name: all in the chosen
  // folder; then that folder's device
  std::vector<std::filesystem::path> named;
  for (std::size_t at = 0; at <= marker_text.size();) {
    std::size_t end = std::min(marker_text.find('\0', at), marker_text.size());
    named.emplace_back(marker_text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(named.size(), 4u) << marker_text;
  struct stat folder_st {};
  ASSERT_EQ(::stat(path("fat").c_str(), &folder_st), 0);
  EXPECT_EQ(named.back().string(), std::to_string(folder_st.st_dev));
  named.pop_back();
  EXPECT_TRUE(named[0].filename().string().starts_with(backup::kPartialPrefix));
  EXPECT_TRUE(named[1].filename().string().starts_with(backup::kCreatingPrefix));
  EXPECT_EQ(named[2], std::filesystem::absolute(file));
  for (const auto& p : named) EXPECT_EQ(p.parent_path(), std::filesystem::absolute(path("fat")));

  auto taken = path("fat") / "taken.crmbackup";
  write_text(taken, "precious");
  auto refused = backup::write_backup(live_, taken, kWorkspace, recovery);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "File exists (os error 17)");
  EXPECT_EQ(read_file(taken), "precious");
  EXPECT_EQ(names_in(path("fat")), std::set<std::string>({"b.crmbackup", "taken.crmbackup"}));
}

// fusefat garbles a file of a few MiB on its own while the caches still hold
// what was written: a backup there is validated from what the disk stored,
// and answers an error rather than leave a malformed file under its name.
TEST_F(BackupTest, BackupToADiskThatGarblesItIsNeverLeftMalformed) {
  auto fat = testing::FuseMount::fat(path("fat.img"), 64 << 20, path("fat"));
  if (!fat.mounted()) GTEST_SKIP() << fat.skip_reason();
  ASSERT_TRUE(live_.exec(kManyEvents));
  auto recovery = path("recovery");
  std::filesystem::create_directories(recovery);
  auto file = path("fat") / "big.crmbackup";
  auto written = backup::write_backup(live_, file, kWorkspace, recovery);
  if (written) {
    auto stored = db::Db::open(file.string(), db::kReadWrite);
    ASSERT_TRUE(stored) << stored.error().text;
    auto valid = backup::validate_backup(*stored, kWorkspace);
    EXPECT_TRUE(valid) << "answered ok, and the disk holds a file that fails: " << valid.error().text;
  } else {
    EXPECT_TRUE(leaves_only(path("fat"), {})) << written.error().text;
  }
  EXPECT_TRUE(names_in(recovery).empty());
}

// A stick or share mounted under a folder that stays when it is away: a
// start while it is unmounted finds the folder, empty, and must keep the
// marker of a copy killed on it; the start once it is back removes the
// partial file and the marker, and the user's files there stay.
TEST_F(BackupTest, KilledCopyOnAMountThatIsAwayIsClearedWhenItIsBack) {
  auto source = path("stick-source");
  auto at = path("stick");
  std::filesystem::create_directories(source);
  auto recovery = path("recovery");
  std::filesystem::create_directories(recovery);
  ASSERT_TRUE(
      live_.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<3000) "
                 "INSERT INTO events(entity,record,message) SELECT 'lead', x, hex(randomblob(90)) FROM n;"));
  std::string marker_name;
  std::string marker_text;
  std::filesystem::path partial;
  {
    auto stick = testing::FuseMount::bindfs(source, at);
    if (!stick.mounted()) GTEST_SKIP() << stick.skip_reason();
    write_text(at / "notes.txt", "mine");
    // What a kill mid-copy leaves: the marker as the copy wrote it, and its
    // partial file on the stick.
    ASSERT_OK(backup::write_backup(live_, at / "b.crmbackup", kWorkspace, recovery, [&] {
      if (!marker_name.empty()) return;
      marker_name = *names_in(recovery).begin();
      marker_text = read_file(recovery / marker_name);
    }));
    ASSERT_FALSE(marker_text.empty());
    write_text(recovery / marker_name, marker_text);
    partial = marker_text.substr(0, marker_text.find('\0'));
    write_text(partial, "x");
  }
  backup::remove_partial_backups(recovery);
  EXPECT_EQ(names_in(recovery), std::set<std::string>({marker_name}));

  auto back = testing::FuseMount::bindfs(source, at);
  ASSERT_TRUE(back.mounted()) << back.skip_reason();
  ASSERT_TRUE(std::filesystem::exists(partial));
  backup::remove_partial_backups(recovery);
  EXPECT_TRUE(names_in(recovery).empty());
  EXPECT_EQ(names_in(at), std::set<std::string>({"b.crmbackup", "notes.txt"}));
  EXPECT_EQ(read_file(at / "notes.txt"), "mine");
}

// A restore over a workspace file with a hot journal beside it, killed just
// before and just after its folder takes the workspace folder's place,
// leaves the old file with its journal or the restored file alone; the
// start-up clean-up then leaves nothing of it behind.
// Runs restore_over_file in a child that ends at its `kill_at`th step, as a
// kill would: nothing of the restore runs after it. False when the restore
// ended before that step.
bool restore_killed_at(const std::filesystem::path& live, const std::filesystem::path& backup,
                       const std::filesystem::path& safety, int kill_at) {
  const std::filesystem::path workspaces = live.parent_path().parent_path();
  std::string answer = in_child(
      [&] {
        int step = 0;
        auto restored = backup::restore_over_file(live, backup, kWorkspace, safety, [&] {
          if (++step == kill_at) std::raise(SIGSYS);
        });
        return restored ? std::string("restored") : restored.error().text;
      },
      [&] { return waits_for_a_restore_folder(workspaces); });
  EXPECT_EQ(answer, kEndedAtTrap);
  return answer == kEndedAtTrap;
}

TEST_F(BackupTest, KilledRestoreOverAFileLeavesTheOldFileOrTheRestoredOne) {
  auto good = path("good.crmbackup");
  ASSERT_OK(backup::write_backup(live_, good, kWorkspace));
  json restored = snapshot(live_);
  ASSERT_TRUE(live_.exec(kManyEvents));
  live_.close();
  testing::leave_hot_journal(live_file(), "UPDATE events SET message=lower(message);");
  const std::filesystem::path journal = live_file().string() + "-journal";
  // Compared as digests: a failure then prints two lines, not two files.
  const std::string old_file = sha256_hex(read_file(live_file()));
  const std::string old_journal = sha256_hex(read_file(journal));
  const std::filesystem::path workspaces = live_file().parent_path().parent_path();
  const std::set<std::string> own = {live_file().parent_path().filename()};

  for (int kill_at : {1, 2}) {
    SCOPED_TRACE(kill_at);
    ASSERT_TRUE(restore_killed_at(live_file(), good, path("safety-" + std::to_string(kill_at) + ".crmbackup"), kill_at))
        << "the restore ended before the step";
    if (kill_at == 1) {
      EXPECT_EQ(sha256_hex(read_file(live_file())), old_file);
      ASSERT_TRUE(std::filesystem::exists(journal));
      EXPECT_EQ(sha256_hex(read_file(journal)), old_journal);
    } else {
      for (const char* suffix : {"-journal", "-wal", "-shm"})
        EXPECT_FALSE(std::filesystem::exists(live_file().string() + suffix)) << suffix;
      auto now = db::Db::open(live_file().string(), db::kReadOnly);
      ASSERT_TRUE(now);
      EXPECT_EQ(snapshot(*now), restored);
      EXPECT_EQ(testing::file_mode(live_file()), 0600u);
      EXPECT_EQ(testing::file_mode(live_file().parent_path()), 0700u);
    }
    EXPECT_EQ(names_in(workspaces).size(), 2u);  // the leftover folder beside the workspace's
    backup::remove_restore_leftovers(workspaces);
    EXPECT_EQ(names_in(workspaces), own);
  }
}

// Another instance's restore may put a new workspace file in place while
// this restore waits for the lock on the old one. The lock taken then is on a
// file that no longer has the workspace's name: the restore answers
// "database is locked" and keeps nothing, and the file in place stays.
TEST_F(BackupTest, RestoreWaitingWhileAnotherPutsANewFileInPlaceReplacesNothing) {
  auto good = path("good.crmbackup");
  ASSERT_OK(backup::write_backup(live_, good, kWorkspace));
  ASSERT_TRUE(live_.exec(kManyEvents));
  live_.close();
  const std::filesystem::path folder = live_file().parent_path();
  const std::filesystem::path put_in_place = path("put-in-place");
  std::filesystem::copy(folder, put_in_place);
  {
    auto other = db::Db::open((put_in_place / live_file().filename()).string(), db::kReadWrite);
    ASSERT_TRUE(other && other->exec("DELETE FROM events;"));
  }
  // Compared as digests: a failure then prints two lines, not two files.
  const std::string new_file = sha256_hex(read_file(put_in_place / live_file().filename()));
  auto holder = db::Db::open(live_file().string(), db::kReadWrite);
  ASSERT_TRUE(holder &&
              holder->exec("BEGIN EXCLUSIVE; INSERT INTO events(entity,record,message) VALUES('lead',1,'x');"));
  auto descriptors_of_live = [&] {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
      if (std::filesystem::read_symlink(entry.path(), ec) == live_file()) ++count;
    return count;
  };
  const int held = descriptors_of_live();

  auto safety = path("safety.crmbackup");
  auto restoring =
      std::async(std::launch::async, [&] { return backup::restore_over_file(live_file(), good, kWorkspace, safety); });
  // The restore has opened the old file and waits for its lock.
  ASSERT_TRUE(testing::eventually([&] { return descriptors_of_live() > held; }));
  std::filesystem::rename(folder, path("old-folder"));
  std::filesystem::rename(put_in_place, folder);
  ASSERT_TRUE(holder->exec("ROLLBACK"));
  holder->close();

  auto restored = restoring.get();
  EXPECT_EQ(restored ? "restored" : restored.error().text, "database is locked");
  EXPECT_EQ(sha256_hex(read_file(live_file())), new_file);
  EXPECT_FALSE(std::filesystem::exists(safety));
}

// Where the disk cannot swap two names (bindfs, as many FUSE mounts), a
// restore over a workspace file with a hot journal still restores: the
// journal goes and one rename puts the restored file in place, leaving no
// folder of the restore behind.
TEST_F(BackupTest, RestoreOverAFileOnADiskThatCannotSwapNames) {
  auto good = path("good.crmbackup");
  ASSERT_OK(backup::write_backup(live_, good, kWorkspace));
  json restored = snapshot(live_);
  std::filesystem::create_directories(path("disk"));
  auto mount = testing::FuseMount::bindfs(path("disk"), path("mounted"));
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();
  auto data = path("mounted") / "data";
  {
    auto other = db::open_workspace(data, kWorkspace);
    ASSERT_TRUE(other) << other.error().text;
    ASSERT_TRUE(
        other->exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<2000) "
                    "INSERT INTO events(entity,record,message) SELECT 'lead', x, hex(randomblob(90)) FROM n;"));
  }
  auto live = db::workspace_file(data, kWorkspace);
  testing::leave_hot_journal(live, "UPDATE events SET message=lower(message);");

  // In a child, so that a restore that waits for a lock of its own never
  // ends the suite's time instead of failing.
  std::string answer = in_child(
      [&] {
        auto restored = backup::restore_over_file(live, good, kWorkspace, path("safety.crmbackup"));
        return restored ? std::string("restored") : restored.error().text;
      },
      [&] { return waits_for_a_restore_folder(live.parent_path().parent_path()); });
  ASSERT_EQ(answer, "restored");
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(live.string() + suffix)) << suffix;
  auto now = db::Db::open(live.string(), db::kReadOnly);
  ASSERT_TRUE(now);
  EXPECT_EQ(snapshot(*now), restored);
  EXPECT_EQ(testing::file_mode(live), 0600u);
  EXPECT_EQ(names_in(live.parent_path().parent_path()), std::set<std::string>({live.parent_path().filename()}));
}

// A workspace on a disk that cannot swap names, with many events and a hot
// journal beside its file, whose backup before the events is `good`.
// Returns the workspace file.
std::filesystem::path damaged_workspace_on(const std::filesystem::path& data) {
  {
    auto other = db::open_workspace(data, kWorkspace);
    EXPECT_TRUE(other) << other.error().text;
    if (other) {
      EXPECT_TRUE(other->exec(kManyEvents));
    }
  }
  auto live = db::workspace_file(data, kWorkspace);
  testing::leave_hot_journal(live, "UPDATE events SET message=lower(message);");
  return live;
}

// Runs restore_over_file in a child whose renames fail from its `step`th
// step on, as a disk that fails them would, and returns the restore's answer.
std::string restore_with_renames_failing_from(const std::filesystem::path& live, const std::filesystem::path& backup,
                                              const std::filesystem::path& safety, int from_step) {
  const std::filesystem::path workspaces = live.parent_path().parent_path();
  return in_child(
      [&] {
        int step = 0;
        bool filtered = false;
        auto restored = backup::restore_over_file(live, backup, kWorkspace, safety, [&] {
          if (++step == from_step) filtered = filter_calls(kRenames, SECCOMP_RET_ERRNO | EIO);
        });
        if (!filtered) return std::string("the renames could not be made to fail");
        return restored ? std::string("restored") : restored.error().text;
      },
      [&] { return waits_for_a_restore_folder(workspaces); });
}

// Without the swap, a restore killed once it was decided (its record written,
// the old journal gone, the restored file in place) is finished by the next
// start's clean-up: the restored file alone. Killed before, the old file
// keeps its journal. A restore whose rename fails once the old journal is
// gone (a disk fault) answers the failure and leaves its folder and record
// to the clean-up before the next command, as a kill would. Never is the old
// file left without its journal.
TEST_F(BackupTest, KilledRestoreOnADiskThatCannotSwapNamesIsFinishedAtTheNextStart) {
  auto good = path("good.crmbackup");
  ASSERT_OK(backup::write_backup(live_, good, kWorkspace));
  json restored = snapshot(live_);
  std::filesystem::create_directories(path("disk"));
  auto mount = testing::FuseMount::bindfs(path("disk"), path("mounted"));
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();

  struct Row {
    int kill_at;
    bool rename_fails;
  };
  for (Row row : {Row{1, false}, Row{2, false}, Row{3, false}, Row{4, false}, Row{3, true}}) {
    const int kill_at = row.kill_at;
    const std::string name = std::to_string(kill_at) + (row.rename_fails ? "-failed" : "");
    SCOPED_TRACE(name);
    auto live = damaged_workspace_on(path("mounted") / ("data-" + name));
    const std::filesystem::path journal = live.string() + "-journal";
    const std::string old_file = sha256_hex(read_file(live));
    const std::string old_journal = sha256_hex(read_file(journal));
    const std::filesystem::path workspaces = live.parent_path().parent_path();
    const std::filesystem::path safety = path("safety-" + name + ".crmbackup");
    if (row.rename_fails) {
      ASSERT_EQ(restore_with_renames_failing_from(live, good, safety, kill_at), os_error_text(EIO));
      EXPECT_EQ(names_in(workspaces).size(), 2u) << "the decided restore's folder went with the failure";
    } else {
      ASSERT_TRUE(restore_killed_at(live, good, safety, kill_at)) << "the restore ended before the step";
    }
    backup::remove_restore_leftovers(workspaces);
    if (kill_at == 1) {
      EXPECT_EQ(sha256_hex(read_file(live)), old_file);
      ASSERT_TRUE(std::filesystem::exists(journal));
      EXPECT_EQ(sha256_hex(read_file(journal)), old_journal);
    } else {
      for (const char* suffix : {"-journal", "-wal", "-shm"})
        EXPECT_FALSE(std::filesystem::exists(live.string() + suffix)) << suffix;
      auto now = db::Db::open(live.string(), db::kReadOnly);
      ASSERT_TRUE(now);
      EXPECT_EQ(snapshot(*now), restored);
      EXPECT_EQ(testing::file_mode(live), 0600u);
    }
    EXPECT_EQ(names_in(workspaces), std::set<std::string>({live.parent_path().filename()}));
  }
}

// A decided restore is finished only over the very file it was decided over:
// a file written to since stays as it is, also when the save left its size
// and times as they were (on a disk whose times are coarse, a save within
// the same tick as the file's last change), one that another connection
// keeps waits for a later start, a record without the digest of the file's
// bytes (as earlier versions write it) is finished over the unchanged file,
// and a record that leads out of the workspaces folder, by its name or
// through a link under the workspace folder's name, moves and removes
// nothing. The restore is killed once the old journal is gone.
TEST_F(BackupTest, DecidedRestoreIsFinishedOnlyOverTheFileItWasDecidedOver) {
  auto good = path("good.crmbackup");
  ASSERT_OK(backup::write_backup(live_, good, kWorkspace));
  json restored = snapshot(live_);
  std::filesystem::create_directories(path("disk"));
  // Change times that follow the modification times, which a test can set.
  auto mount = testing::FuseMount::bindfs(path("disk"), path("mounted"), {"--ctime-from-mtime"});
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();
  testing::ShortBusyTimeout short_wait(50);

  for (std::string_view row : {"written to since", "saved within the same tick", "in use", "recorded without a digest",
                               "leading out", "through a link"}) {
    SCOPED_TRACE(row);
    auto data = path("mounted") / row;
    auto live = damaged_workspace_on(data);
    const std::filesystem::path workspaces = live.parent_path().parent_path();
    ASSERT_TRUE(restore_killed_at(live, good, path(std::string(row) + ".crmbackup"), 3));
    std::filesystem::path leftover;
    for (const std::string& name : names_in(workspaces))
      if (name.starts_with(backup::kRestoringPrefix)) leftover = workspaces / name;
    ASSERT_FALSE(leftover.empty());

    if (row == "written to since") {
      auto other = db::Db::open(live.string(), db::kReadWrite);
      ASSERT_TRUE(other && other->exec("DELETE FROM events;"));
    } else if (row == "saved within the same tick") {
      struct stat was {};
      ASSERT_EQ(::stat(live.c_str(), &was), 0);
      {
        auto other = db::Db::open(live.string(), db::kReadWrite);
        ASSERT_TRUE(other && other->exec("DELETE FROM events;"));
      }
      const struct timespec times[2] = {was.st_atim, was.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, live.c_str(), times, 0), 0);
      struct stat is {};
      ASSERT_EQ(::stat(live.c_str(), &is), 0);
      ASSERT_EQ(std::tuple(is.st_ino, is.st_size, is.st_ctim.tv_sec, is.st_ctim.tv_nsec),
                std::tuple(was.st_ino, was.st_size, was.st_ctim.tv_sec, was.st_ctim.tv_nsec));
    } else if (row == "in use") {
      const std::string before = sha256_hex(read_file(live));
      auto holder = db::Db::open(live.string(), db::kReadWrite);
      ASSERT_TRUE(holder && holder->exec("BEGIN EXCLUSIVE;"));
      backup::remove_restore_leftovers(workspaces);
      EXPECT_TRUE(std::filesystem::exists(leftover)) << "went while the file was in use";
      EXPECT_EQ(sha256_hex(read_file(live)), before);
      ASSERT_TRUE(holder->exec("ROLLBACK;"));
    } else if (row == "recorded without a digest") {
      // As earlier versions of the program record it: without its last
      // line, the digest of the file's bytes.
      std::string record = read_file(leftover / "restore-decided");
      write_text(leftover / "restore-decided", record.substr(0, record.rfind('\n', record.size() - 2) + 1));
    } else if (row == "leading out") {
      std::filesystem::rename(live.parent_path(), data / "elsewhere");
      live = data / "elsewhere" / live.filename();
      std::string record = read_file(leftover / "restore-decided");
      write_text(leftover / "restore-decided", "../elsewhere" + record.substr(record.find('\n')));
    } else if (row == "through a link") {
      // The user's folder outside, holding a file the record matches and a
      // file of the user's named as its journal.
      std::filesystem::rename(live.parent_path(), data / "elsewhere");
      std::filesystem::create_directory_symlink(data / "elsewhere", live.parent_path());
      live = data / "elsewhere" / live.filename();
      write_text(live.string() + "-journal", "the user's notes");
    }
    const std::string before = sha256_hex(read_file(live));
    backup::remove_restore_leftovers(workspaces);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    if (row == "in use" || row == "recorded without a digest") {
      auto now = db::Db::open(live.string(), db::kReadOnly);
      ASSERT_TRUE(now);
      EXPECT_EQ(snapshot(*now), restored);
    } else {
      EXPECT_EQ(sha256_hex(read_file(live)), before);
    }
    if (row == "through a link") {
      EXPECT_EQ(read_file(live.string() + "-journal"), "the user's notes");
    }
  }
}

// A start that finds a decided restore while another program keeps the
// workspace file waits for it; when that program saves meanwhile, the file
// it leaves is no longer the one the restore was decided over, and stays.
TEST_F(BackupTest, DecidedRestoreLeavesAFileSavedWhileItWaited) {
  auto good = path("good.crmbackup");
  ASSERT_OK(backup::write_backup(live_, good, kWorkspace));
  std::filesystem::create_directories(path("disk"));
  auto mount = testing::FuseMount::bindfs(path("disk"), path("mounted"));
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();
  testing::ShortBusyTimeout long_wait(60'000);
  auto live = damaged_workspace_on(path("mounted") / "data");
  const std::filesystem::path workspaces = live.parent_path().parent_path();
  ASSERT_TRUE(restore_killed_at(live, good, path("safety.crmbackup"), 3));
  ASSERT_EQ(names_in(workspaces).size(), 2u);

  // The other program: a save held open until `go`.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    auto db = db::Db::open(live.string(), db::kReadWrite);
    bool held = db && db->exec("BEGIN EXCLUSIVE; INSERT INTO events(entity,record,message) VALUES('lead',1,'saved');");
    char byte = held ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);
    ::_exit(held && db->exec("COMMIT;") ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  auto cleaning = std::async(std::launch::async, [&] { backup::remove_restore_leftovers(workspaces); });
  // Waiting for the file's lock: it holds a descriptor of the file.
  bool waits = testing::eventually([&] { return testing::open_descriptors(live) > 0; });
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program's save failed";
  cleaning.wait();
  EXPECT_TRUE(waits) << "the clean-up did not wait for the file";
  auto now = db::Db::open(live.string(), db::kReadOnly);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->query_int64("SELECT count(*) FROM events WHERE message='saved'").value_or(-1), 1);
  EXPECT_EQ(names_in(workspaces), std::set<std::string>({live.parent_path().filename()}));
}

// Another instance's command that reaches the workspace as a decided
// restore ends, on a disk that cannot swap names, must not find the decision
// still recorded once the folder's lock is free, which it would answer as
// "database is locked". The restore's end runs in a child traced here and
// held as it removes the record, while this process takes the lock as a
// command does: a restore run to its end, and the clean-up that finishes one
// killed once decided. Nor may it give up while another instance's clean-up
// is finishing that restore: the child is then held as it reads the record,
// the restore folder's lock taken and the workspace folder's not yet.
TEST_F(BackupTest, CommandAfterADecidedRestoreEndsFindsNoDecisionLeft) {
  auto good = path("good.crmbackup");
  ASSERT_OK(backup::write_backup(live_, good, kWorkspace));
  std::filesystem::create_directories(path("disk"));
  auto mount = testing::FuseMount::bindfs(path("disk"), path("mounted"));
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();
  for (std::string_view row : {"restored", "finished by the clean-up", "finished by another instance"}) {
    SCOPED_TRACE(row);
    const bool killed = row != "restored";
    const bool reading = row == "finished by another instance";
    auto live = damaged_workspace_on(path("mounted") / std::string(row));
    const std::filesystem::path workspaces = live.parent_path().parent_path();
    if (killed) {
      ASSERT_TRUE(restore_killed_at(live, good, path("safety-" + std::string(row) + ".crmbackup"), 3));
    }
    std::future<Result<db::FolderLock>> command;
    int status = testing::run_traced(
        [&] {
          if (killed) {
            backup::remove_restore_leftovers(workspaces);
            return 0;
          }
          return backup::restore_over_file(live, good, kWorkspace, path("safety.crmbackup")) ? 0 : 1;
        },
        {
#ifdef SYS_unlink
            SYS_unlink,
#endif
#ifdef SYS_open
            SYS_open,
#endif
            SYS_unlinkat, SYS_openat},
        [&](const testing::TracedCall& call) {
          const bool at = call.number == SYS_unlinkat || call.number == SYS_openat;
          bool opening = call.number == SYS_openat;
#ifdef SYS_open
          if (call.number == SYS_open) opening = true;
#endif
          std::filesystem::path named = call.text_at(at ? call.args[1] : call.args[0]);
          if (command.valid() || opening != reading || named.filename() != "restore-decided") return;
          command = std::async(std::launch::async, [&] { return backup::lock_workspace_folder(live); });
          // Taken at once, or waiting for the restore to end.
          command.wait_for(std::chrono::seconds(1));
        });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restore failed: " << status;
    ASSERT_TRUE(command.valid()) << "the record was never reached";
    auto taken = command.get();
    EXPECT_TRUE(taken) << taken.error().text;
    EXPECT_EQ(names_in(workspaces), std::set<std::string>({live.parent_path().filename()}));
  }
}

// The clean-up may run while a restore is under way: it never takes the
// folder that restore builds or empties, and every restore completes.
TEST_F(BackupTest, CleanUpBesideRunningRestoresLeavesThemAlone) {
  auto good = path("good.crmbackup");
  ASSERT_OK(backup::write_backup(live_, good, kWorkspace));
  live_.close();
  const std::filesystem::path workspaces = live_file().parent_path().parent_path();
  std::atomic<bool> done{false};
  std::thread cleaning([&] {
    while (!done) backup::remove_restore_leftovers(workspaces);
  });
  for (int i = 0; i < 20; ++i) {
    auto restored =
        backup::restore_over_file(live_file(), good, kWorkspace, path("safety-" + std::to_string(i) + ".crmbackup"));
    EXPECT_TRUE(restored) << restored.error().text;
  }
  done = true;
  cleaning.join();
  EXPECT_EQ(names_in(workspaces), std::set<std::string>({live_file().parent_path().filename()}));
}

// The clean-up removes the folders that killed restores left beside the
// workspaces' own folders, with all they hold, before or after their swap;
// one that a running restore holds stays, and so does everything that only
// looks alike: a file or a link of the exact name, other names.
TEST(BackupRestoreFolders, CleanUpRemovesOnlyLeftoverRestoreFolders) {
  TempDir dir;
  const auto workspaces = dir.path() / "workspaces";
  std::string prefix(backup::kRestoringPrefix);
  const std::string own(64, 'a');  // a workspace's own folder
  const std::string before_swap = prefix + "1a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c";
  const std::string after_swap = prefix + "2a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c";
  const std::string in_use = prefix + "3a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c";
  const std::string a_file = prefix + "4a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c";
  const std::string a_link = prefix + "5a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c";
  const std::string capitals = prefix + "6A4A3C2E-6F1D-4E8A-9B7C-5D2E1F0A9B8C";
  const std::string longer = prefix + "7a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.old";
  const std::string not_v4 = prefix + "8a4a3c2e-6f1d-1e8a-9b7c-5d2e1f0a9b8c";
  for (const std::string& name : {own, before_swap, after_swap, in_use, capitals, longer, not_v4}) {
    std::filesystem::create_directories(workspaces / name);
    write_text(workspaces / name / "velmarcrm.db", "x");
  }
  write_text(workspaces / after_swap / "velmarcrm.db-journal", "j");
  write_text(workspaces / a_file, "x");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  write_text(dir.path() / "elsewhere" / "keep.txt", "x");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", workspaces / a_link);
  int held = ::open((workspaces / in_use).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // In a child, so that a clean-up that waits for the running restore fails
  // instead of hanging the suite.
  std::string answer = in_child(
      [&] {
        backup::remove_restore_leftovers(workspaces);
        return std::string("done");
      },
      [&] { return someone_waits_to_lock(workspaces / in_use); });
  EXPECT_EQ(answer, "done");
  const std::set<std::string> others = {own, a_file, a_link, capitals, longer, not_v4};
  std::set<std::string> expected = others;
  expected.insert(in_use);
  EXPECT_EQ(names_in(workspaces), expected);
  EXPECT_TRUE(std::filesystem::exists(workspaces / in_use / "velmarcrm.db"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "elsewhere" / "keep.txt"));
  ::close(held);
  backup::remove_restore_leftovers(workspaces);
  EXPECT_EQ(names_in(workspaces), others);
  backup::remove_restore_leftovers(dir.path() / "missing");  // no folder: nothing to do
}

// A link under a restore folder's name is not the program's, and the
// clean-up leaves it alone; a decision that it leads to must not keep every
// command out of the workspace it names ("database is locked" for good).
TEST(BackupRestoreFolders, DecisionBehindALinkKeepsNoCommandOut) {
  TempDir dir;
  const auto workspaces = dir.path() / "workspaces";
  const std::string own(64, 'a');
  std::filesystem::create_directories(workspaces / own);
  std::filesystem::create_directories(dir.path() / "elsewhere");
  write_text(dir.path() / "elsewhere" / "restore-decided", own + "\nvelmarcrm.db\n1 2 3.0 4.0\n");
  const auto link = workspaces / (std::string(backup::kRestoringPrefix) + "5a4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", link);
  testing::ShortBusyTimeout short_wait(50);

  auto taken = backup::lock_workspace_folder(workspaces / own / "velmarcrm.db");
  EXPECT_TRUE(taken) << taken.error().text;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "elsewhere" / "restore-decided"));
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
