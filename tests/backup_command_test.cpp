// The backup_file and backup_status commands: roles, the dialog outside the
// lock, the file-name rule, session changes while the dialog is open, safety
// copies and the last-backup time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <regex>

#include "account/session.h"
#include "account/store.h"
#include "app/app.h"
#include "app/commands.h"
#include "app_harness.h"
#include "backup/backup.h"
#include "db/snapshot.h"
#include "db/workspace.h"
#include "host_client.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "support.h"
#include "testing/recorded_update_process.h"
#include "testing/scripted_dialogs.h"

namespace velmar {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::zone_time;

Account make_account(std::string workspace, std::string user, std::string role) {
  return Account{std::move(workspace), std::move(user), "token",        "Ann",
                 "ann@example.com",    std::nullopt,    std::move(role)};
}

const Account kAdmin = make_account("ws-1", "u-1", "administrator");

// A dialog that reports when it is shown and answers only when released, so
// that a test can change the session while it is open.
class GatedDialogs : public FileDialogs {
 public:
  std::optional<std::filesystem::path> open_file(const FileFilter&) override { return wait(); }
  std::optional<std::filesystem::path> save_file(const FileFilter&, const std::string&, OverwritePrompt) override {
    return wait();
  }
  std::future<void> shown() { return shown_.get_future(); }
  void release(std::optional<std::filesystem::path> answer) { answer_.set_value(std::move(answer)); }

 private:
  std::optional<std::filesystem::path> wait() {
    shown_.set_value();
    return answer_.get_future().get();
  }
  std::promise<void> shown_;
  std::promise<std::optional<std::filesystem::path>> answer_;
};

// The dialogs of the backup_file call under way: each call brings its own.
class DialogsOfTheCall : public FileDialogs {
 public:
  void use(FileDialogs& dialogs) { current_ = &dialogs; }
  std::optional<std::filesystem::path> open_file(const FileFilter& filter) override {
    return current_.load()->open_file(filter);
  }
  std::optional<std::filesystem::path> save_file(const FileFilter& filter, const std::string& name,
                                                 OverwritePrompt prompt) override {
    return current_.load()->save_file(filter, name, prompt);
  }

 private:
  ScriptedDialogs none_;
  std::atomic<FileDialogs*> current_{&none_};
};

class BackupCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = open_account_store(dir_.path() / "data", std::string("machine"));
    ASSERT_TRUE(state) << state.error().text;
    app_ = std::make_unique<App>(AppConfig{}, std::make_unique<WorkspaceLock>(std::move(*state)),
                                 FrontEnd{dialogs_, updates_}, PoolSizes{1, 1});
    lock_ = &app_->lock();
    sign_in(kAdmin);
  }

  void sign_in(const Account& account) {
    auto state = lock_workspace(*lock_);
    ASSERT_TRUE(state);
    auto done = complete_sign_in(**state, account);
    ASSERT_TRUE(done) << done.error().text;
  }
  void sign_out() {
    auto state = lock_workspace(*lock_);
    ASSERT_TRUE(state);
    ASSERT_TRUE(clear_session(**state));
  }
  void put(std::string_view key, std::string_view value) {
    auto state = lock_workspace(*lock_);
    ASSERT_TRUE(state);
    ASSERT_TRUE(put_setting((*state)->store, key, value));
  }

  // The command's reply as the page sees it: the value, or {"error": text}.
  json run(Result<json> (*body)(AppContext&, const Args&), const json& args) {
    auto result = body(app_->context(), Args(args, "command"));
    return result ? *result : json{{"error", result.error().text}};
  }
  json backup_file(bool restore, FileDialogs& dialogs) {
    dialogs_.use(dialogs);
    return run(command_backup_file, {{"restore", restore}});
  }
  json backup_file(bool restore, std::optional<std::filesystem::path> answer) {
    ScriptedDialogs dialogs;
    dialogs.queue_answers({std::move(answer)});
    return backup_file(restore, dialogs);
  }
  json backup_status() { return run(command_backup_status, json::object()); }

  std::filesystem::path live_file() const { return db::workspace_file(dir_.path() / "data", "ws-1"); }
  std::filesystem::path recovery() const { return dir_.path() / "data" / "recovery"; }
  std::filesystem::path path(std::string_view name) const { return dir_.path() / name; }

  json live_snapshot() {
    auto state = lock_workspace(*lock_);
    auto live = db::open_workspace((*state)->data_dir, "ws-1");
    EXPECT_TRUE(live);
    if (!live) return json();
    auto snapshot = db::workspace_snapshot(*live);
    EXPECT_TRUE(snapshot) << snapshot.error().text;
    return snapshot ? *snapshot : json();
  }
  void change_live(std::string_view sql) {
    auto state = lock_workspace(*lock_);
    auto live = db::open_workspace((*state)->data_dir, "ws-1");
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->exec(sql));
  }

  std::vector<std::string> recovery_files() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(recovery())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(recovery())) names.push_back(entry.path().filename());
    return names;
  }

  TempDir dir_;
  // Lent to the App, so declared before it.
  DialogsOfTheCall dialogs_;
  RecordedUpdateProcess update_process_;
  UpdateFacility updates_{update_process_};
  std::unique_ptr<App> app_;
  WorkspaceLock* lock_ = nullptr;
};

std::string digest(const std::filesystem::path& file) { return sha256_hex(read_file(file)); }

std::string local_name(std::time_t t) { return zone_time(t, "VelmarCRM-%Y%m%d-%H%M%S.crmbackup"); }

TEST_F(BackupCommandTest, BackupWritesAValidatedFileAndRecordsItsTime) {
  EXPECT_EQ(backup_status(), nullptr);
  ScriptedDialogs dialogs;
  auto file = path("VelmarCRM.crmbackup");
  dialogs.queue_answers({file});
  // The program's clock, not time(): that one reads a coarser clock, which
  // can still show the second before the program's reading.
  auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  std::time_t before = now();
  EXPECT_EQ(backup_file(false, dialogs), file.string());
  std::time_t after = now();

  json shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["kind"], "save");
  EXPECT_EQ(shown[0]["filter"], "CRM workspace backup");
  EXPECT_EQ(shown[0]["extension"], "crmbackup");
  EXPECT_EQ(shown[0]["overwritePrompt"], false);  // a backup never replaces a file
  std::string name = shown[0]["defaultName"];
  bool named_now = false;
  for (std::time_t t = before; t <= after; ++t) named_now |= name == local_name(t);
  EXPECT_TRUE(named_now) << name;

  auto backup = db::Db::open(file.string(), db::kReadOnly);
  ASSERT_TRUE(backup);
  EXPECT_TRUE(backup::validate_backup(*backup, "ws-1"));

  json time = backup_status();
  ASSERT_TRUE(time.is_number_integer()) << time.dump();
  EXPECT_GE(time.get<std::int64_t>(), before);
  EXPECT_LE(time.get<std::int64_t>(), after);
  EXPECT_TRUE(recovery_files().empty());
}

TEST_F(BackupCommandTest, SalespersonIsRefusedBeforeAnyDialog) {
  sign_in(make_account("ws-1", "u-2", "salesperson"));
  ScriptedDialogs dialogs;
  dialogs.queue_answers({path("x.crmbackup")});
  EXPECT_EQ(backup_file(false, dialogs), json({{"error", "Administrator access is required."}}));
  EXPECT_EQ(backup_file(true, dialogs), json({{"error", "Administrator access is required."}}));
  EXPECT_EQ(dialogs.shown(), json::array());
  EXPECT_FALSE(std::filesystem::exists(path("x.crmbackup")));

  sign_out();
  EXPECT_EQ(backup_file(false, dialogs), json({{"error", "Sign in to your CRM workspace."}}));
  EXPECT_EQ(backup_status(), json({{"error", "Sign in to your CRM workspace."}}));
}

TEST_F(BackupCommandTest, CancelRepliesNullAndWritesNothing) {
  for (bool restore : {false, true}) {
    ScriptedDialogs dialogs;  // nothing queued: the dialog is cancelled
    EXPECT_EQ(backup_file(restore, dialogs), nullptr);
    EXPECT_EQ(dialogs.shown().size(), 1u);
  }
  EXPECT_EQ(backup_status(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(recovery()));
}

TEST_F(BackupCommandTest, OnlyCrmbackupExtensionIsAccepted) {
  for (std::string name :
       {"x.CRMBACKUP", "x.crmbackup.bak", "x", ".crmbackup", "x.crmbackup.", "x.crm\xff", "x.crmbackup/"}) {
    SCOPED_TRACE(name);
    for (bool restore : {false, true}) {
      EXPECT_EQ(backup_file(restore, path(name)), json({{"error", "Choose a .crmbackup file."}}));
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);  // only "data"
  EXPECT_EQ(backup_status(), nullptr);

  // The extension is what follows the last dot, even after a leading one.
  EXPECT_EQ(backup_file(false, path("..crmbackup")), path("..crmbackup").string());
  // A name that is not UTF-8 is written as chosen and reported as text.
  EXPECT_EQ(backup_file(false, path("caf\xe9.crmbackup")), path("caf\xEF\xBF\xBD.crmbackup").string());
  EXPECT_TRUE(std::filesystem::exists(path("caf\xe9.crmbackup")));
  // A truncated sequence is one U+FFFD, as the page's own decoder reads it.
  EXPECT_EQ(backup_file(false, path("euro\xE2\x82.crmbackup")), path("euro\xEF\xBF\xBD.crmbackup").string());
}

TEST_F(BackupCommandTest, ExistingFileIsRefusedUnchangedAndNoTimeRecorded) {
  auto file = path("taken.crmbackup");
  std::FILE* f = std::fopen(file.c_str(), "wb");
  std::fputs("keep me", f);
  std::fclose(f);
  EXPECT_EQ(backup_file(false, file), json({{"error", "File exists (os error 17)"}}));
  EXPECT_EQ(read_file(file), "keep me");
  EXPECT_EQ(backup_status(), nullptr);
}

TEST_F(BackupCommandTest, RestoreWritesOneSafetyCopyAndRestores) {
  change_live("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Acme','','','Ann','','');");
  json original = live_snapshot();
  auto file = path("saved.crmbackup");
  ASSERT_EQ(backup_file(false, file), file.string());
  change_live("UPDATE companies SET name='Renamed';");
  json changed = live_snapshot();
  ASSERT_NE(changed, original);

  std::string chosen_bytes = read_file(file);
  EXPECT_EQ(backup_file(true, file), file.string());
  EXPECT_EQ(live_snapshot(), original);
  EXPECT_EQ(read_file(file), chosen_bytes);  // the chosen backup is only read
  auto names = recovery_files();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(testing::file_mode(recovery()), 0700u);
  EXPECT_EQ(testing::file_mode(recovery() / names[0]), 0600u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("before-restore-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                    "[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.crmbackup")))
      << names[0];
  // The safety copy holds the state just before the restore.
  auto safety = db::Db::open((recovery() / names[0]).string(), db::kReadOnly);
  ASSERT_TRUE(safety);
  EXPECT_EQ(*db::workspace_snapshot(*safety), changed);

  // A second restore adds a second copy; the last-backup time is that of
  // the backup, not of a restore.
  json time = backup_status();
  EXPECT_EQ(backup_file(true, file), file.string());
  EXPECT_EQ(recovery_files().size(), 2u);
  EXPECT_EQ(backup_status(), time);
}

// Another instance on the same data folder saves while this one restores a
// workspace that opens: the save must be in the safety copy or in the
// restored workspace, never written between the two. The restoring instance
// is a child that this test traces and holds as it puts its safety copy in
// place (a rename that must not replace a file), while the test's own
// instance saves.
TEST_F(BackupCommandTest, AnotherInstancesSaveDuringARestoreIsKept) {
  auto file = path("saved.crmbackup");
  ASSERT_EQ(backup_file(false, file), file.string());
  std::future<json> saved;
  int status = testing::run_traced(
      [this, &file] {
        return testing::run_as_another_instance(dir_.path() / "data", "machine", {file}, command_backup_file,
                                                {{"restore", true}});
      },
      {SYS_renameat2},
      [this, &saved](const testing::TracedCall& call) {
        if (call.args[4] != RENAME_NOREPLACE || saved.valid()) return;
        saved = std::async(std::launch::async, [this] {
          return run(command_change, {{"action", "lead"}, {"input", testing::new_lead_input("Saved meanwhile")}});
        });
        // Saved at once, or waiting for the restore to end.
        saved.wait_for(std::chrono::seconds(1));
      });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restore failed: " << status;
  ASSERT_TRUE(saved.valid()) << "the restore put no safety copy in place";
  json answer = saved.get();
  ASSERT_FALSE(answer.contains("error")) << answer.dump();

  auto has_lead = [](db::Db& db) { return *db.query_int64("SELECT count(*) FROM leads WHERE name='Saved meanwhile'"); };
  auto names = recovery_files();
  ASSERT_EQ(names.size(), 1u);
  auto safety = db::Db::open((recovery() / names[0]).string(), db::kReadOnly);
  auto live = db::Db::open(live_file().string(), db::kReadOnly);
  ASSERT_TRUE(safety && live);
  EXPECT_EQ(has_lead(*safety) + has_lead(*live), 1);
}

// A workspace that another program damaged, with a value that validation
// refuses, is restored from a good backup all the same; its safety copy is
// kept and holds the damaged file as it was.
TEST_F(BackupCommandTest, DamagedWorkspaceIsRestoredAndItsSafetyCopyKept) {
  change_live(
      "INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Acme','','','Ann','','');"
      "INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(1,'Bo','','','Ann','','');"
      "INSERT INTO deals(contact,name,stage,value,currency,probability,expected,next_action,owner) "
      "VALUES(1,'Deal','Proposal',120000,'USD',50,'','Call','Ann');"
      "INSERT INTO quotes(number,revision,deal,issued,valid,customer,company_name,address,currency,items,"
      "subtotal,discount,tax,total) VALUES(1,1,1,'2026-01-01','2026-02-01','Bo','Acme','','USD','[]',0,0,0,0);");
  auto good = path("good.crmbackup");
  ASSERT_EQ(backup_file(false, good), good.string());
  json original = live_snapshot();

  struct Case {
    std::string label, damage, probe, damaged;
  };
  const std::vector<Case> cases = {
      {"REAL deal value", "UPDATE deals SET value=1500.5;", "SELECT typeof(value) FROM deals", "real"},
      {"probability 500", "UPDATE deals SET probability=500;", "SELECT probability FROM deals", "500"},
      {"items 513 deep", "UPDATE quotes SET items='" + std::string(513, '[') + std::string(513, ']') + "';",
       "SELECT length(items) FROM quotes", "1026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      // As another program writes it: CHECK constraints ignored.
      auto state = lock_workspace(*lock_);
      auto live = db::Db::open(live_file().string(), db::kReadWrite);
      ASSERT_TRUE(live);
      ASSERT_TRUE(live->exec("PRAGMA ignore_check_constraints=ON;" + c.damage));
    }
    auto before = recovery_files();
    EXPECT_EQ(backup_file(true, good), good.string());
    EXPECT_EQ(live_snapshot(), original);
    auto after = recovery_files();
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string copy;
    for (const std::string& name : after)
      if (std::find(before.begin(), before.end(), name) == before.end()) copy = name;
    auto safety = db::Db::open((recovery() / copy).string(), db::kReadOnly);
    ASSERT_TRUE(safety);
    auto probed = safety->query_text(c.probe);
    EXPECT_EQ(probed ? *probed : probed.error().text, c.damaged);
  }
}

// A workspace file that no longer opens as this workspace, or that another
// program switched to WAL, is restored from a good backup: the backup is
// validated first (a refused one leaves no safety copy and the file as it
// was), the safety copy holds the file's bytes (and its WAL's) exactly, and
// the restored workspace opens and takes writes, with no stale WAL applied.
TEST_F(BackupCommandTest, WorkspaceThatNoLongerOpensIsRestored) {
  change_live("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Acme','','','Ann','','');");
  auto good = path("good.crmbackup");
  ASSERT_EQ(backup_file(false, good), good.string());
  json original = live_snapshot();
  sign_in(make_account("ws-2", "u-1", "administrator"));
  auto foreign = path("foreign.crmbackup");
  ASSERT_EQ(backup_file(false, foreign), foreign.string());
  sign_in(kAdmin);

  auto sql = [this](std::string script) {
    return [this, script] {
      auto live = db::Db::open(live_file().string(), db::kReadWrite);
      ASSERT_TRUE(live);
      ASSERT_TRUE(live->exec(script)) << script;
    };
  };
  auto overwrite = [this](std::string_view bytes, off_t at) {
    int fd = ::open(live_file().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  // Committed in a WAL that a killed program left behind: the file alone
  // is sound, the WAL deletes the workspace row.
  auto wal_left_behind = [&] {
    sql("PRAGMA journal_mode=WAL")();
    std::string main_bytes = read_file(live_file());
    std::string wal;
    {
      auto live = db::Db::open(live_file().string(), db::kReadWrite);
      ASSERT_TRUE(live);
      ASSERT_TRUE(live->exec("PRAGMA wal_autocheckpoint=0; DELETE FROM workspace;"));
      wal = read_file(live_file().string() + "-wal");
    }
    overwrite(main_bytes, 0);
    std::FILE* f = std::fopen((live_file().string() + "-wal").c_str(), "wb");
    std::fwrite(wal.data(), 1, wal.size(), f);
    std::fclose(f);
  };
  struct Case {
    std::string label;
    std::function<void()> damage;
    bool wal_kept = false;  // the safety copy has a "-wal" beside it
  };
  const std::vector<Case> cases = {
      {"user_version 5", sql("PRAGMA user_version=5")},
      {"truncated to half",
       [&] { std::filesystem::resize_file(live_file(), std::filesystem::file_size(live_file()) / 2); }},
      {"first 100 bytes zeroed", [&] { overwrite(std::string(100, '\0'), 0); }},
      {"a text file",
       [&] {
         std::filesystem::resize_file(live_file(), 0);
         overwrite("my notes\n", 0);
       }},
      {"user_version 0", sql("PRAGMA user_version=0")},
      {"application_id changed", sql("PRAGMA application_id=7")},
      {"workspace row deleted", sql("DELETE FROM workspace")},
      {"workspace id changed", sql("UPDATE workspace SET id='other'")},
      {"workspace table dropped", sql("DROP TABLE workspace")},
      {"WAL with 8 KiB pages", sql("PRAGMA page_size=8192; VACUUM; PRAGMA journal_mode=WAL")},
      {"WAL left by a killed program", wal_left_behind, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      auto state = lock_workspace(*lock_);  // as another program, between commands
      c.damage();
    }
    // Compared as digests: a failure then prints two lines, not two files.
    std::string damaged = digest(live_file());
    std::optional<std::string> damaged_wal;
    if (c.wal_kept) damaged_wal = digest(live_file().string() + "-wal");
    auto before = recovery_files();

    EXPECT_EQ(backup_file(true, foreign), json({{"error", db::kIdentityText}}));
    EXPECT_EQ(recovery_files(), before);
    EXPECT_EQ(digest(live_file()), damaged);

    EXPECT_EQ(backup_file(true, good), good.string());
    std::vector<std::string> added;
    for (const std::string& name : recovery_files())
      if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    std::sort(added.begin(), added.end());
    ASSERT_EQ(added.size(), c.wal_kept ? 2u : 1u);
    EXPECT_TRUE(added[0].starts_with("before-restore-")) << added[0];
    EXPECT_EQ(digest(recovery() / added[0]), damaged);
    if (c.wal_kept) {
      EXPECT_EQ(added[1], added[0] + "-wal");
      EXPECT_EQ(digest(recovery() / added[1]), *damaged_wal);
    }
    for (const char* companion : {"-journal", "-wal", "-shm"})
      EXPECT_FALSE(std::filesystem::exists(live_file().string() + companion)) << companion;
    EXPECT_EQ(testing::file_mode(live_file()), 0600u);
    change_live("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Later','','','Ann','','');");
    change_live("DELETE FROM companies WHERE name='Later';");
    EXPECT_EQ(live_snapshot(), original);
  }
}

// A journal whose header a finished transaction zeroed is never played back:
// it does not make the restore take the workspace as bytes, and is not kept.
TEST_F(BackupCommandTest, JournalThatNoOpenAppliesIsNotKept) {
  auto good = path("good.crmbackup");
  ASSERT_EQ(backup_file(false, good), good.string());
  std::FILE* f = std::fopen((live_file().string() + "-journal").c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(std::string(512, '\0').data(), 1, 512, f);
  std::fclose(f);
  EXPECT_EQ(backup_file(true, good), good.string());
  auto names = recovery_files();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".crmbackup")) << names[0];
}

// A safety copy kept with the workspace's WAL or hot journal beside it is
// restored as the workspace stood: the committed rows of the WAL, the state
// before the interrupted transaction, whether the workspace it goes back
// over still opens or not. The chosen file and its companion are only read.
TEST_F(BackupCommandTest, SafetyCopyKeptWithItsJournalOrWalIsRestored) {
  // Enough pages that an interrupted transaction reaches the file.
  change_live(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
      "INSERT INTO companies(name,email,phone,owner,notes,tags) SELECT 'C'||i,'','','Ann',printf('%.200c','n'),'' "
      "FROM n;");
  auto good = path("good.crmbackup");
  ASSERT_EQ(backup_file(false, good), good.string());
  change_live("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('After the backup','','','Ann','','');");

  auto write_bytes = [](const std::filesystem::path& file, const std::string& bytes) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  const std::string wal_name = live_file().string() + "-wal";
  auto rows_in_a_wal = [&] {
    std::string main_bytes;
    std::string wal;
    {
      auto live = db::Db::open(live_file().string(), db::kReadWrite);
      EXPECT_TRUE(live && live->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
      main_bytes = read_file(live_file());
      EXPECT_TRUE(
          live->exec("INSERT INTO companies(name,email,phone,owner,notes,tags) "
                     "VALUES('In the WAL','','','Ann','','');"));
      wal = read_file(wal_name);
    }
    std::string held = live_snapshot().dump();
    write_bytes(live_file(), main_bytes);
    write_bytes(wal_name, wal);
    return held;
  };
  auto interrupted_transaction = [&] {
    std::string held = live_snapshot().dump();
    testing::leave_hot_journal(live_file(), "UPDATE companies SET notes=upper(notes), name='Torn';");
    return held;
  };
  struct Case {
    std::string label, suffix;
    // Leaves the live file with its companion; answers what it holds.
    std::function<std::string()> leave;
    bool going_back_over_a_file_that_no_longer_opens = false;
  };
  const std::vector<Case> cases = {
      {"committed rows in a WAL", "-wal", rows_in_a_wal},
      {"hot journal of an interrupted transaction", "-journal", interrupted_transaction},
      {"committed rows in a WAL, restored over a file that no longer opens", "-wal", rows_in_a_wal, true},
      {"hot journal, restored over a file that no longer opens", "-journal", interrupted_transaction, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Compared as digests: a failure then prints two lines, not two workspaces.
    std::string held = sha256_hex(c.leave());
    auto before = recovery_files();
    ASSERT_EQ(backup_file(true, good), good.string());
    std::vector<std::string> kept;
    for (const std::string& name : recovery_files())
      if (std::find(before.begin(), before.end(), name) == before.end()) kept.push_back(name);
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(kept[1], kept[0] + c.suffix);
    std::string kept_digests = digest(recovery() / kept[0]) + digest(recovery() / kept[1]);
    ASSERT_NE(sha256_hex(live_snapshot().dump()), held);

    auto chosen = recovery() / kept[0];
    if (c.going_back_over_a_file_that_no_longer_opens) change_live("PRAGMA user_version=5");
    EXPECT_EQ(backup_file(true, chosen), chosen.string());
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      EXPECT_FALSE(std::filesystem::exists(live_file().string() + suffix)) << suffix;
    EXPECT_EQ(sha256_hex(live_snapshot().dump()), held);
    EXPECT_EQ(digest(recovery() / kept[0]) + digest(recovery() / kept[1]), kept_digests);
    EXPECT_EQ(recovery_files().size(), before.size() + 3);  // the two kept, and this restore's safety copy
  }
}

// Another connection in a transaction on a damaged workspace file keeps it:
// the restore answers "database is locked" and changes nothing.
TEST_F(BackupCommandTest, DamagedWorkspaceInUseIsNotReplaced) {
  testing::ShortBusyTimeout short_wait(200);
  auto good = path("good.crmbackup");
  ASSERT_EQ(backup_file(false, good), good.string());
  struct Case {
    std::string label, transaction;
    bool zero_header_under_it;  // zeroed on disk once the transaction holds the file
  };
  const std::vector<Case> cases = {
      {"reader of a file at user_version 5", "PRAGMA user_version=5; BEGIN; SELECT count(*) FROM companies;", false},
      {"writer under a zeroed header",
       "BEGIN IMMEDIATE; INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Mid','','','Ann','','');",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto other = db::Db::open(live_file().string(), db::kReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec(c.transaction));
    if (c.zero_header_under_it) {
      int fd = ::open(live_file().c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, std::string(100, '\0').data(), 100, 0), 100);
      ::close(fd);
    }
    std::string held = digest(live_file());
    auto before = recovery_files();
    EXPECT_EQ(backup_file(true, good), json({{"error", "database is locked"}}));
    EXPECT_EQ(recovery_files(), before);
    EXPECT_EQ(digest(live_file()), held);
    ASSERT_TRUE(other->exec("ROLLBACK"));
    other->close();
    EXPECT_EQ(backup_file(true, good), good.string());  // once let go, it restores
  }
}

TEST_F(BackupCommandTest, RestoreOfAnotherWorkspaceWritesNothing) {
  sign_in(make_account("ws-2", "u-1", "administrator"));
  auto foreign = path("foreign.crmbackup");
  ASSERT_EQ(backup_file(false, foreign), foreign.string());
  sign_in(kAdmin);
  std::string live_bytes = read_file(live_file());
  EXPECT_EQ(backup_file(true, foreign), json({{"error", db::kIdentityText}}));
  EXPECT_TRUE(recovery_files().empty());
  EXPECT_EQ(read_file(live_file()), live_bytes);
}

TEST_F(BackupCommandTest, SessionChangedWhileTheDialogIsOpen) {
  struct Case {
    std::string label;
    std::optional<Account> next;  // none: signed out
    std::string expected;
  };
  std::vector<Case> cases = {
      {"signed out", std::nullopt, "Sign in to your CRM workspace."},
      {"another user", make_account("ws-1", "u-9", "administrator"), "Workspace changed; retry."},
      {"another workspace", make_account("ws-2", "u-1", "administrator"), "Workspace changed; retry."},
      {"now a salesperson", make_account("ws-1", "u-1", "salesperson"), "Administrator access is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sign_in(kAdmin);
    for (bool restore : {false, true}) {
      GatedDialogs dialogs;
      auto shown = dialogs.shown();
      auto reply = std::async(std::launch::async, [&] { return backup_file(restore, dialogs); });
      ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      // The lock is free while the dialog is open: other commands run.
      json status = run(command_backup_status, json::object());
      EXPECT_EQ(status, nullptr);
      if (c.next)
        sign_in(*c.next);
      else
        sign_out();
      dialogs.release(path("chosen.crmbackup"));
      EXPECT_EQ(reply.get(), json({{"error", c.expected}}));
      EXPECT_FALSE(std::filesystem::exists(path("chosen.crmbackup")));
      EXPECT_TRUE(recovery_files().empty());
      sign_in(kAdmin);
    }
  }
}

// The chosen name is judged before the session is read again: a wrong
// extension chosen while the user signed out gets the extension's text.
TEST_F(BackupCommandTest, ExtensionIsCheckedBeforeTheSessionIsReadAgain) {
  for (bool restore : {false, true}) {
    GatedDialogs dialogs;
    auto shown = dialogs.shown();
    auto reply = std::async(std::launch::async, [&] { return backup_file(restore, dialogs); });
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    sign_out();
    dialogs.release(path("chosen.txt"));
    EXPECT_EQ(reply.get(), json({{"error", "Choose a .crmbackup file."}}));
    sign_in(kAdmin);
  }
}

// A pipe, socket, device or folder chosen in the dialog is refused before
// the lock is taken again and before anything is opened or written.
TEST_F(BackupCommandTest, ChoicesThatAreNotRegularFilesAreRefused) {
  auto pipe = path("pipe.crmbackup");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto folder = path("folder.crmbackup");
  std::filesystem::create_directory(folder);
  auto device = path("device.crmbackup");
  ASSERT_EQ(::symlink("/dev/null", device.c_str()), 0);
  auto socket_path = path("socket.crmbackup");
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // The reply, once it comes within 10 s; a writer that comes and goes
  // releases an open stuck on the pipe, so that a failure cannot hang.
  auto within_time = [&](std::future<json>& reply) {
    bool in_time = reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    while (reply.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_TRUE(in_time) << "the command waited";
    return reply.get();
  };
  for (const auto& chosen : {pipe, folder, device, socket_path}) {
    SCOPED_TRACE(chosen.filename().string());
    for (bool restore : {false, true}) {
      auto reply = std::async(std::launch::async, [&] { return backup_file(restore, chosen); });
      EXPECT_EQ(within_time(reply), json({{"error", backup::kNotRegularFile}}));
    }
  }
  ::close(listener);
  EXPECT_TRUE(recovery_files().empty());
  EXPECT_EQ(backup_status(), nullptr);

  // Refused while another holder keeps the lock: the check does not wait for it.
  GatedDialogs dialogs;
  auto shown = dialogs.shown();
  auto reply = std::async(std::launch::async, [&] { return backup_file(true, dialogs); });
  ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  bool answered_while_held = false;
  {
    auto held = lock_workspace(*lock_);
    ASSERT_TRUE(held);
    dialogs.release(pipe);
    answered_while_held = reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
  EXPECT_TRUE(answered_while_held);
  EXPECT_EQ(within_time(reply), json({{"error", backup::kNotRegularFile}}));
}

TEST_F(BackupCommandTest, BackupStatusParsesTheStoredTime) {
  struct Case {
    std::string stored;
    json expected;
  };
  std::vector<Case> cases = {
      {"42", 42},
      {"+5", 5},
      {"-7", -7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", nullptr},
      {"-9223372036854775809", nullptr},
      {"12a", nullptr},
      {"", nullptr},
      {"+", nullptr},
      {"-", nullptr},
      {"+-5", nullptr},
      {" 5", nullptr},
      {"5 ", nullptr},
      {"1.5", nullptr},
      {"\xd9\xa3", nullptr},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    put("backup:ws-1", c.stored);
    EXPECT_EQ(backup_status(), c.expected);
  }
  // A stored value that is not text is a database error, not a missing time.
  {
    auto state = lock_workspace(*lock_);
    ASSERT_TRUE((*state)->store.exec("UPDATE settings SET v=x'3432' WHERE k='backup:ws-1'"));
  }
  EXPECT_EQ(backup_status(), json({{"error", "Invalid column type at index: 0, name: v"}}));
  put("backup:ws-1", "4\xff");
  EXPECT_EQ(backup_status(), json({{"error", "Invalid UTF-8 text at index: 0, name: v"}}));

  // Another workspace's time is not this one's.
  put("backup:ws-1x", "1");
  sign_in(make_account("ws-1x", "u-1", "salesperson"));
  EXPECT_EQ(backup_status(), 1);
}

}  // namespace
}  // namespace velmar
