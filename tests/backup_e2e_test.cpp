// Backup and restore end to end, through crm-test-host and its scripted dialogs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "backup/backup.h"
#include "db/sqlite.h"
#include "db/workspace.h"
#include "host_client.h"
#include "support.h"

namespace velmar {
namespace {

using testing::eventually;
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

// Changes a file directly, as another tool would, with the CHECK
// constraints off: the way a crafted file is made.
void write_ignoring_checks(const std::filesystem::path& file, const std::string& sql) {
  auto db = db::Db::open(file.string(), db::kReadWrite);
  ASSERT_TRUE(db) << db.error().text;
  auto done = db->exec("PRAGMA ignore_check_constraints=ON;" + sql);
  ASSERT_TRUE(done) << done.error().text;
}

// JSON text of arrays nested `depth` levels.
std::string nested_items(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const json kAdmin = {{"workspace", "ws-1"},      {"user", "u-1"},          {"profile_token", "secret"}, {"name", "Ann"},
                     {"email", "a@example.com"}, {"role", "administrator"}};

TEST(TestHostBackup, BackUpChangeRestore) {
  TempDir dir;
  HostProcess host(dir.path());
  ASSERT_EQ(host.post("/test/account", kAdmin), json({{"ok", nullptr}}));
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
            json({{"err",
                   "invalid args `restore` for command `backup_file`: invalid type: string \"yes\", "
                   "expected a boolean"}}));
  EXPECT_EQ(host.invoke("backup_file"),
            json({{"err",
                   "invalid args `restore` for command `backup_file`: command backup_file missing "
                   "required key restore"}}));
  EXPECT_EQ(host.invoke("backup_status"), status);  // a restore records no backup time
}

// A named pipe chosen for a restore is refused without waiting for a writer,
// and the program goes on answering meanwhile. A restore that waited would
// hold up the session's answer (a failure shows as the test's time-out); a
// writer that comes and goes then releases it, and it ends with another text.
TEST(TestHostBackup, PipeChosenForARestoreIsRefusedAtOnce) {
  TempDir dir;
  HostProcess host(dir.path());
  ASSERT_EQ(host.post("/test/account", kAdmin), json({{"ok", nullptr}}));
  std::string pipe = (dir.path() / "x.crmbackup").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(host.post("/test/dialogs", {{"answers", {pipe}}}), json({{"ok", nullptr}}));

  auto restore = std::async(std::launch::async, [&] { return host.invoke("backup_file", {{"restore", true}}); });
  auto session = std::async(std::launch::async, [&] { return host.invoke("session"); });
  // Answered whether or not the restore has ended: nothing releases a
  // waiting restore before this.
  json answered = session.get();
  while (restore.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
  EXPECT_EQ(restore.get(), json({{"err", backup::kNotRegularFile}}));
  EXPECT_EQ(answered["ok"]["account"]["workspace"], "ws-1");
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename());
  return names;
}

// The snapshot exactly as the host answers it.
std::string raw_snapshot(HostProcess& host) {
  auto [code, body] =
      host.request("POST", "/invoke", R"({"cmd":"snapshot"})", {{"Authorization", "Bearer " + host.token()}});
  EXPECT_EQ(code, 200);
  return body;
}

// A row in every table, so that each table's CHECK constraints can be broken.
constexpr std::string_view kEveryTable =
    "INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Acme','','','Ann','','');"
    "INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(1,'Bo','','','Ann','','');"
    "INSERT INTO leads(name,company_name,email,phone,source,status,owner,notes) "
    "VALUES('Lead','Acme','','','Web','New','Ann','');"
    "INSERT INTO deals(contact,name,stage,value,currency,probability,expected,next_action,owner) "
    "VALUES(1,'Deal','Proposal',120000,'USD',50,'','Call','Ann');"
    "INSERT INTO activities(contact,kind,name,due,owner) VALUES(1,'Call','Ring','2026-01-02','Ann');"
    "INSERT INTO quotes(number,revision,deal,issued,valid,customer,company_name,address,currency,items,"
    "subtotal,discount,tax,total) VALUES(1,1,1,'2026-01-01','2026-02-01','Bo','Acme','','USD','[]',0,0,0,0);"
    "INSERT INTO tickets(contact,subject,description,priority,status,owner) "
    "VALUES(1,'Help','Broken','High','Open','Ann');"
    "INSERT INTO ticket_updates(ticket,message,status) VALUES(1,'Looking','Open');";

// Crafted backups of the user's own workspace are refused with the
// validation's text: rows that break a CHECK constraint of any table, and
// quotation items nested deeper than the program reads. The live workspace
// stays as it was; backups and restores go on working afterwards.
TEST(TestHostBackup, CraftedBackupsAreRefusedAndTheWorkspaceStaysUsable) {
  TempDir dir;
  HostProcess host(dir.path());
  ASSERT_EQ(host.post("/test/account", kAdmin), json({{"ok", nullptr}}));
  change_workspace(dir.path(), kEveryTable);
  auto good = dir.path() / "good.crmbackup";
  ASSERT_EQ(host.post("/test/dialogs", {{"answers", {good.string()}}}), json({{"ok", nullptr}}));
  ASSERT_EQ(host.invoke("backup_file", {{"restore", false}}), json({{"ok", good.string()}}));
  change_workspace(dir.path(), "UPDATE companies SET name='Changed since';");
  std::string live = raw_snapshot(host);
  ASSERT_NE(live.find("Changed since"), std::string::npos) << live;

  const std::string too_deep =
      fmt::format("Stored items nest arrays and objects deeper than {} levels.", kMaxJsonDepth);
  struct Case {
    std::string label, sql, error;
  };
  const std::vector<Case> cases = {
      {"lead status", "UPDATE leads SET status='Won';", backup::kIntegrityFailed},
      {"deal stage", "UPDATE deals SET stage='Bogus';", backup::kIntegrityFailed},
      {"deal probability", "UPDATE deals SET probability=500;", backup::kIntegrityFailed},
      {"deal value", "UPDATE deals SET value=-5;", backup::kIntegrityFailed},
      {"activity kind", "UPDATE activities SET kind='Party';", backup::kIntegrityFailed},
      {"activity linked twice", "UPDATE activities SET company=1;", backup::kIntegrityFailed},
      {"quote items 60,000 deep", "UPDATE quotes SET items='" + nested_items(60000) + "';", backup::kIntegrityFailed},
      {"ticket priority", "UPDATE tickets SET priority='Someday';", backup::kIntegrityFailed},
      {"ticket status", "UPDATE tickets SET status='Closed';", backup::kIntegrityFailed},
      {"ticket update status", "UPDATE ticket_updates SET status='Closed';", backup::kIntegrityFailed},
      {"quote items 513 deep", "UPDATE quotes SET items='" + nested_items(kMaxJsonDepth + 1) + "';", too_deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto crafted = dir.path() / "crafted.crmbackup";
    std::filesystem::remove(crafted);
    std::filesystem::copy_file(good, crafted);
    write_ignoring_checks(crafted, c.sql);
    auto crafted_bytes = testing::read_file(crafted);
    auto recovery_before = names_in(dir.path() / "recovery");
    ASSERT_EQ(host.post("/test/dialogs", {{"answers", {crafted.string()}}}), json({{"ok", nullptr}}));
    EXPECT_EQ(host.invoke("backup_file", {{"restore", true}}), json({{"err", c.error}}));
    EXPECT_EQ(raw_snapshot(host), live);
    EXPECT_EQ(names_in(dir.path() / "recovery"), recovery_before);  // no safety copy, no private copy
    EXPECT_EQ(testing::read_file(crafted), crafted_bytes);          // the chosen file is only read
  }

  auto later = dir.path() / "later.crmbackup";
  ASSERT_EQ(host.post("/test/dialogs", {{"answers", {later.string()}}}), json({{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("backup_file", {{"restore", false}}), json({{"ok", later.string()}}));
  ASSERT_EQ(host.post("/test/dialogs", {{"answers", {good.string()}}}), json({{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("backup_file", {{"restore", true}}), json({{"ok", good.string()}}));
  EXPECT_EQ(raw_snapshot(host).find("Changed since"), std::string::npos);
  EXPECT_EQ(host.invoke("snapshot")["ok"]["companies"][0]["name"], "Acme");
}

// A workspace that another tool wrote with quotation items nested deeper
// than the program reads: the snapshot and the CSV export answer an error
// and the program goes on answering; items at the bound are read.
TEST(TestHostSnapshot, DeeplyNestedItemsAnswerAnErrorAndTheHostKeepsAnswering) {
  TempDir dir;
  HostProcess host(dir.path());
  ASSERT_EQ(host.post("/test/account", kAdmin), json({{"ok", nullptr}}));
  change_workspace(dir.path(), kEveryTable);
  auto live = db::workspace_file(dir.path(), "ws-1");
  write_ignoring_checks(live, "UPDATE quotes SET items='" + nested_items(kMaxJsonDepth) + "';");
  json at_bound = host.invoke("snapshot");
  ASSERT_TRUE(at_bound.contains("ok")) << at_bound.dump().substr(0, 200);
  EXPECT_EQ(dump_compact(at_bound["ok"]["quotes"][0]["items"]), nested_items(kMaxJsonDepth));

  const json too_deep = {
      {"err", fmt::format("Stored items nest arrays and objects deeper than {} levels.", kMaxJsonDepth)}};
  for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{60000}, std::size_t{1000000}}) {
    SCOPED_TRACE(depth);
    write_ignoring_checks(live, "UPDATE quotes SET items='" + nested_items(depth) + "';");
    EXPECT_EQ(host.invoke("snapshot"), too_deep);
    auto target = dir.path() / "leads.csv";
    ASSERT_EQ(host.post("/test/dialogs", {{"answers", {target.string()}}}), json({{"ok", nullptr}}));
    EXPECT_EQ(host.invoke("export_csv", {{"kind", "lead"}}), too_deep);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(host.invoke("session")["ok"]["account"]["workspace"], "ws-1");
  }
}

// Size of the largest file in `dir` that is not in `before`, or none.
std::optional<std::uintmax_t> new_file_size(const std::filesystem::path& dir, const std::set<std::string>& before) {
  std::optional<std::uintmax_t> largest;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (before.contains(it->path().filename())) continue;
    std::uintmax_t size = std::filesystem::file_size(it->path(), ec);
    if (ec) continue;
    largest = std::max(largest.value_or(0), size);
  }
  return largest;
}

// Every .crmbackup file in `dir` opens and validates as a backup of ws-1.
void expect_only_finished_backups(const std::filesystem::path& dir) {
  for (const std::string& name : names_in(dir)) {
    if (!name.ends_with(".crmbackup")) continue;
    SCOPED_TRACE(name);
    auto file = db::Db::open((dir / name).string(), db::kReadOnly);
    ASSERT_TRUE(file) << file.error().text;
    auto valid = backup::validate_backup(*file, "ws-1");
    EXPECT_TRUE(valid) << valid.error().text;
  }
}

// A backup to another disk needs nothing of the data folder: it is written
// when "recovery" is read-only, and when the data folder's disk is full,
// where only the last-backup time cannot be recorded. The disks are tmpfs
// mounts, which refuse even root.
TEST(TestHostBackup, BackupToAnotherDiskNeedsNothingOfTheDataFolder) {
  TempDir dir;
  auto data = dir.path() / "data";
  testing::SmallDisk disk(data, 32 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "needs a tmpfs mount (root)";
  auto out = dir.path() / "out";
  std::filesystem::create_directories(out);
  HostProcess host(data);
  ASSERT_EQ(host.post("/test/account", kAdmin), json({{"ok", nullptr}}));
  change_workspace(data, kEveryTable);

  auto back_up = [&](const std::filesystem::path& chosen) {
    EXPECT_EQ(host.post("/test/dialogs", {{"answers", {chosen.string()}}}), json({{"ok", nullptr}}));
    return host.invoke("backup_file", {{"restore", false}});
  };
  {
    testing::SmallDisk read_only(data / "recovery", 1 << 20, true);
    ASSERT_TRUE(read_only.mounted());
    EXPECT_EQ(back_up(out / "read-only.crmbackup"), json({{"ok", (out / "read-only.crmbackup").string()}}));
  }
  // No folder can be made there: a file of the user's has its name.
  std::filesystem::remove(data / "recovery");
  std::ofstream(data / "recovery") << "mine";
  EXPECT_EQ(back_up(out / "no-folder.crmbackup"), json({{"ok", (out / "no-folder.crmbackup").string()}}));
  EXPECT_EQ(testing::read_file(data / "recovery"), "mine");
  std::filesystem::remove(data / "recovery");
  disk.fill();
  EXPECT_EQ(back_up(out / "full.crmbackup"), json({{"err", "database or disk is full"}}));
  EXPECT_EQ(host.invoke("backup_status")["ok"].is_number_integer(), true);  // the first backup's time
  EXPECT_EQ(names_in(out), std::set<std::string>({"read-only.crmbackup", "no-folder.crmbackup", "full.crmbackup"}));
  expect_only_finished_backups(out);
}

// The program is killed at several moments of a backup's copy, and of a
// restore's safety copy: no file under a backup's name is ever anything but
// a finished, valid backup, and the next start clears what the killed copy
// left in "recovery".
TEST(TestHostBackup, KilledCopyNeverLeavesAFileUnderABackupsName) {
  TempDir dir;
  auto data = dir.path();
  auto host = std::make_unique<HostProcess>(data);
  ASSERT_EQ(host->post("/test/account", kAdmin), json({{"ok", nullptr}}));
  // About 10 MB, so that the paced copy takes many steps.
  change_workspace(data,
                   "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<40000) "
                   "INSERT INTO events(entity,record,message) SELECT 'lead', x, hex(randomblob(110)) FROM n;");
  auto live_size = std::filesystem::file_size(db::workspace_file(data, "ws-1"));
  std::string source = (dir.path() / "source.crmbackup").string();
  ASSERT_EQ(host->post("/test/dialogs", {{"answers", {source}}}), json({{"ok", nullptr}}));
  ASSERT_EQ(host->invoke("backup_file", {{"restore", false}}), json({{"ok", source}}));

  // Kill points: the share of the live file's size that the new file has reached.
  const std::vector<double> points = {0.0, 0.25, 0.5, 0.75, 1.0};
  for (bool restore : {false, true}) {
    int killed_mid_copy = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE((restore ? "restore, point " : "backup, point ") + std::to_string(points[i]));
      std::filesystem::path folder = restore ? data / "recovery" : dir.path() / ("kill-" + std::to_string(i));
      std::filesystem::create_directories(folder);
      std::filesystem::path chosen = restore ? std::filesystem::path(source) : folder / "chosen.crmbackup";
      auto before = names_in(folder);
      if (!host) host = std::make_unique<HostProcess>(data);
      ASSERT_EQ(host->post("/test/dialogs", {{"answers", {chosen.string()}}}), json({{"ok", nullptr}}));
      auto reply = std::async(std::launch::async, [&] {
        try {
          return host->invoke("backup_file", {{"restore", restore}});
        } catch (const std::exception&) {
          return json();  // killed before it answered
        }
      });
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool reached = false;
      while (!reached && std::chrono::steady_clock::now() < deadline &&
             reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        auto size = new_file_size(folder, before);
        reached = size && static_cast<double>(*size) >= points[i] * static_cast<double>(live_size);
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(reached || reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready);
      host.reset();  // kill -9
      reply.get();
      auto after = names_in(folder);
      bool named = std::any_of(after.begin(), after.end(), [&](const std::string& name) {
        return !before.contains(name) && name.ends_with(".crmbackup");
      });
      if (!named) ++killed_mid_copy;
      expect_only_finished_backups(folder);
    }
    EXPECT_GT(killed_mid_copy, 0) << "every kill came after the copy had its name";
  }

  // The next start clears the partial files, in "recovery" and in every
  // folder a killed backup was writing to, with the markers that named them;
  // finished backups stay.
  host = std::make_unique<HostProcess>(data);
  EXPECT_EQ(host->invoke("session")["ok"]["account"]["workspace"], "ws-1");
  // The clean-up runs once the host listens, and follows the markers last.
  EXPECT_TRUE(eventually([&] {
    for (const std::string& name : names_in(data / "recovery"))
      if (name.starts_with(backup::kPartialPrefix) || name.starts_with(backup::kPartialMarkerPrefix)) return false;
    return true;
  }));
  for (const std::string& name : names_in(data / "recovery")) {
    EXPECT_FALSE(name.starts_with(backup::kPartialPrefix)) << name;
    EXPECT_FALSE(name.starts_with(backup::kPartialMarkerPrefix)) << name;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (const std::string& name : names_in(dir.path() / ("kill-" + std::to_string(i))))
      EXPECT_FALSE(name.starts_with(backup::kPartialPrefix)) << name;
    expect_only_finished_backups(dir.path() / ("kill-" + std::to_string(i)));
  }
  expect_only_finished_backups(data / "recovery");
  ASSERT_EQ(host->post("/test/dialogs", {{"answers", {source}}}), json({{"ok", nullptr}}));
  EXPECT_EQ(host->invoke("backup_file", {{"restore", true}}), json({{"ok", source}}));
}

// The start never waits on a folder of the user's. A marker names a partial
// file on a mount whose daemon is stopped (a share that does not answer): the
// host still listens and answers, and the marker stays, so that a kill leaves
// it for the next start; a start once the mount answers clears both. The
// folder a killed restore left beside the workspaces is cleared meanwhile,
// and a folder of the user's named alike stays.
TEST(TestHostBackup, StartDoesNotWaitOnAMountThatDoesNotAnswer) {
  TempDir dir;
  auto data = dir.path() / "data";
  auto recovery = data / "recovery";
  auto stick = dir.path() / "stick";
  std::filesystem::create_directories(recovery);
  std::filesystem::create_directories(stick);
  auto mount = testing::FuseMount::bindfs(stick, dir.path() / "mounted");
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();
  const std::string uuid = "0b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c";
  const std::string partial = std::string(backup::kPartialPrefix) + uuid + ".tmp";
  const std::string marker = std::string(backup::kPartialMarkerPrefix) + uuid;
  {
    std::ofstream(stick / partial) << "x";
    std::ofstream(recovery / marker) << (dir.path() / "mounted" / partial).string();
  }
  auto workspaces = data / "workspaces";
  const std::string leftover = std::string(backup::kRestoringPrefix) + uuid;
  const std::string mine = leftover + "-mine";
  for (const std::string& name : {leftover, mine}) {
    std::filesystem::create_directories(workspaces / name);
    std::ofstream(workspaces / name / "velmarcrm.db") << "x";
  }

  mount.stop();
  {
    auto started = std::async(std::launch::async, [&] { return std::make_unique<HostProcess>(data); });
    if (started.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no `listening` while the mount does not answer";
      mount.resume();
    }
    auto host = started.get();
    EXPECT_EQ(host->invoke("backup_status"), json({{"err", "Sign in to your CRM workspace."}}));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(workspaces / leftover); }));
  }  // killed
  EXPECT_TRUE(std::filesystem::exists(recovery / marker));
  EXPECT_TRUE(std::filesystem::exists(stick / partial));

  mount.resume();
  HostProcess host(data);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(recovery / marker); }));
  EXPECT_FALSE(std::filesystem::exists(stick / partial));
  EXPECT_TRUE(std::filesystem::exists(workspaces / mine / "velmarcrm.db"));
}

// The workspace file `live` holds the events of the backup `good` and the
// lead "Lead 7" saved after the restore, and no restore folder is left
// beside its folder.
void expect_restored_with_lead_7(const std::filesystem::path& live, const std::filesystem::path& good) {
  auto now = db::Db::open(live.string(), db::kReadOnly);
  ASSERT_TRUE(now) << now.error().text;
  ASSERT_TRUE(now->exec("ATTACH '" + good.string() + "' AS good;"));
  EXPECT_EQ(*now->query_int64("SELECT count(*) FROM good.events b LEFT JOIN main.events e USING(id) "
                              "WHERE e.message IS NOT b.message"),
            0);
  EXPECT_EQ(*now->query_int64("SELECT count(*) FROM leads WHERE name='Lead 7'"), 1);
  for (const auto& entry : std::filesystem::directory_iterator(live.parent_path().parent_path()))
    EXPECT_FALSE(entry.path().filename().native().starts_with(backup::kRestoringPrefix)) << entry.path();
}

// Signs `host` in, gives its workspace 300 events, backs it up to `good` and
// leaves a hot journal beside the workspace file, so that a restore takes the
// file as a file.
void back_up_and_leave_hot_journal(HostProcess& host, const std::filesystem::path& data,
                                   const std::filesystem::path& good) {
  ASSERT_EQ(host.post("/test/account", kAdmin), json({{"ok", nullptr}}));
  change_workspace(data,
                   "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<300) "
                   "INSERT INTO events(entity,record,message) SELECT 'lead', x, hex(randomblob(110)) FROM n;");
  ASSERT_EQ(host.post("/test/dialogs", {{"answers", {good.string()}}}), json({{"ok", nullptr}}));
  ASSERT_EQ(host.invoke("backup_file", {{"restore", false}}), json({{"ok", good.string()}}));
  testing::leave_hot_journal(db::workspace_file(data, "ws-1"), "UPDATE events SET message=lower(message);");
}

// A program already running that works on its workspace after another's
// restore was killed once decided, on a disk that cannot swap names (the old
// file's journal gone, the restored file not yet in its place), finishes that
// restore first: its write goes into the restored file, never into the old
// file without its journal.
TEST(TestHostBackup, WorkAfterAKilledDecidedRestoreGoesIntoTheRestoredFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "disk");
  auto mount = testing::FuseMount::bindfs(dir.path() / "disk", dir.path() / "mounted");
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();
  auto data = dir.path() / "mounted" / "data";
  HostProcess host(data);
  auto good = dir.path() / "good.crmbackup";
  back_up_and_leave_hot_journal(host, data, good);
  if (HasFatalFailure()) return;
  auto live = db::workspace_file(data, "ws-1");

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int step = 0;
    (void)backup::restore_over_file(live, good, "ws-1", dir.path() / "safety.crmbackup", [&] {
      if (++step == 3) ::_exit(0);  // as a kill, once the old journal is gone
    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restore ended before the step";
  ASSERT_FALSE(std::filesystem::exists(live.string() + "-journal"));

  json lead = testing::new_lead_input("Lead 7");
  ASSERT_TRUE(host.invoke("change", {{"action", "lead"}, {"input", lead}}).contains("ok"));
  expect_restored_with_lead_7(live, good);
}

// The test host's sign-in opens the workspace as the program's sign-in does:
// another instance's restore killed once decided is finished first.
TEST(TestHostBackup, SignInFinishesADecidedRestoreFirst) {
  TempDir dir;
  HostProcess host(dir.path());
  ASSERT_EQ(host.post("/test/account", kAdmin), json({{"ok", nullptr}}));
  std::filesystem::path leftover;
  ASSERT_NO_FATAL_FAILURE(testing::leave_decided_restore(dir.path(), "ws-1", &leftover));

  ASSERT_EQ(host.post("/test/account", kAdmin), json({{"ok", nullptr}}));
  auto now = db::Db::open(db::workspace_file(dir.path(), "ws-1").string(), db::kReadOnly);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->query_text("SELECT group_concat(message) FROM events").value_or("?"), "restored");
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// True when the process `pid` has a descriptor open on the file or folder
// `path`.
bool holds_open(int pid, const std::filesystem::path& path) {
  struct stat wanted {};
  if (::stat(path.c_str(), &wanted) != 0) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) return true;
  }
  return false;
}

// Another instance's command that reaches the workspace while a restore puts
// another file in its file's place must write into the restored file: a
// connection opened on the old file before the swap or the rename would write
// where nobody reads again, and one opened after a kill once the old journal
// is gone would half-undo nothing and keep the old file for good.
TEST(TestHostBackup, AnotherInstancesWorkDuringARestoreAsAFileGoesIntoTheRestoredFile) {
  struct Case {
    const char* name;
    bool fuse;      // a disk that cannot swap names: the journal goes, then a rename
    int killed_at;  // the step the restore ends at as if killed, 0 for none
  };
  for (const Case& c : {Case{"swapped", false, 0}, Case{"renamed", true, 0}, Case{"killed once decided", true, 3}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "disk");
    std::optional<testing::FuseMount> mount;
    std::filesystem::path data = dir.path() / "disk" / "data";
    if (c.fuse) {
      mount.emplace(testing::FuseMount::bindfs(dir.path() / "disk", dir.path() / "mounted"));
      if (!mount->mounted()) GTEST_SKIP() << mount->skip_reason();
      data = dir.path() / "mounted" / "data";
    }
    HostProcess host(data);
    auto good = dir.path() / "good.crmbackup";
    back_up_and_leave_hot_journal(host, data, good);
    if (HasFatalFailure()) return;
    auto live = db::workspace_file(data, "ws-1");

    int paused[2];
    int go[2];
    ASSERT_EQ(::pipe(paused), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int step = 0;
      auto restored = backup::restore_over_file(live, good, "ws-1", dir.path() / "safety.crmbackup", [&] {
        if (++step == 1) {
          char byte = 0;
          if (::write(paused[1], "p", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
        }
        if (step == c.killed_at) ::_exit(0);
      });
      ::_exit(restored ? 0 : 1);
    }
    ::close(paused[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(paused[0], &byte, 1), 1) << "the restore ended before its first step";
    // The other instance's command, once it has reached the workspace's
    // folder or file, waits for the restore to go on.
    json lead = testing::new_lead_input("Lead 7");
    auto work = std::async(std::launch::async, [&] {
      return host.invoke("change", {{"action", "lead"}, {"input", lead}});
    });
    EXPECT_TRUE(eventually([&] { return holds_open(host.pid(), live.parent_path()) || holds_open(host.pid(), live); }))
        << "the other instance never reached the workspace";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    ::close(paused[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restore failed";
    json worked = work.get();
    ASSERT_TRUE(worked.contains("ok")) << worked.dump();

    expect_restored_with_lead_7(live, good);
  }
}

}  // namespace
}  // namespace velmar
