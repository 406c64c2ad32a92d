// The import_csv and export_csv commands on the real application core, with
// a save dialog that the test controls.
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>

#include "account/session.h"
#include "account/store.h"
#include "app/commands.h"
#include "app_harness.h"
#include "db/database_file.h"
#include "db/workspace.h"
#include "support.h"
#include "testing/recorded_update_process.h"
#include "testing/scripted_dialogs.h"

namespace velmar::testing {
namespace {

class HookDialogs : public FileDialogs {
 public:
  std::function<std::optional<std::filesystem::path>()> answer = [] { return std::nullopt; };
  std::vector<std::pair<std::string, std::string>> shown;  // filter "name|extension", default name
  std::vector<OverwritePrompt> prompts;

  std::optional<std::filesystem::path> open_file(const FileFilter&) override { return std::nullopt; }
  std::optional<std::filesystem::path> save_file(const FileFilter& filter, const std::string& name,
                                                 OverwritePrompt prompt) override {
    shown.emplace_back(filter.name + "|" + filter.extension, name);
    prompts.push_back(prompt);
    return answer();
  }
};

class ExportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto held = app_.hold();
    Account account{"ws-csv", "u-1", "token", "Sam", "sam@example.com", std::nullopt, "salesperson"};
    ASSERT_TRUE(complete_sign_in(*held, account).has_value());
  }

  Reply call(std::string_view name, const json& args) { return app_.call(name, args); }

  std::string error_of(const Reply& reply) { return reply ? "ok " + reply->dump() : reply.error(); }

  TempDir dir_;
  HookDialogs dialogs_;
  AppHarness app_{{}, "test-machine", &dialogs_};
};

TEST_F(ExportCommand, RefusesBeforeOrInsteadOfWriting) {
  for (const char* kind : {"leads", "Lead", ""})
    EXPECT_EQ(error_of(call("export_csv", {{"kind", kind}})), "Choose a supported CSV record type.");
  EXPECT_TRUE(dialogs_.shown.empty());

  EXPECT_EQ(call("export_csv", {{"kind", "lead"}}), Reply(json(nullptr)));  // cancelled
  for (const char* name : {"report.CSV", "report.txt", "report"}) {
    dialogs_.answer = [&, name] { return dir_.path() / name; };
    EXPECT_EQ(error_of(call("export_csv", {{"kind", "lead"}})), "Choose a .csv file.");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / name));
  }
  EXPECT_EQ(dialogs_.shown.size(), 4u);
  EXPECT_EQ(dialogs_.shown[0].first, "CSV spreadsheet|csv");
  EXPECT_EQ(dialogs_.prompts[0], OverwritePrompt::ask);  // the export replaces the chosen file
  EXPECT_EQ(dialogs_.shown[0].second, "VelmarCRM-leads-" + zone_date(0, "%Y%m%d") + ".csv");
}

TEST_F(ExportCommand, SignOutWhileTheDialogIsOpen) {
  // The dialog signs out through another command: it would never finish if
  // the export held the workspace lock while waiting for the user.
  auto target = dir_.path() / "out.csv";
  dialogs_.answer = [&] {
    EXPECT_EQ(call("logout", json::object()), Reply(json(nullptr)));
    return target;
  };
  EXPECT_EQ(error_of(call("export_csv", {{"kind", "company"}})), "Sign in to your CRM workspace.");
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The chosen file may lie on a disk that does not answer: while the export
// writes it, other instances' restores of the workspace are not kept waiting
// (they take the workspace folder's lock exclusive). The export runs in a
// child, another instance on the same data folder, held as it creates the
// file it writes.
TEST_F(ExportCommand, WritesTheFileWithoutKeepingOtherInstancesOut) {
  auto target = dir_.path() / "leads.csv";
  auto folder = db::workspace_file(app_.data_dir(), "ws-csv").parent_path();
  bool reached = false;
  bool taken = false;
  int status = run_traced(
      [&] {
        return run_as_another_instance(app_.data_dir(), "test-machine", {target}, command_export_csv,
                                       {{"kind", "lead"}});
      },
      {SYS_openat},
      [&](const TracedCall& call) {
        if (reached || !call.text_at(call.args[1]).starts_with((dir_.path() / ".velmar-").string())) return;
        reached = true;
        ShortBusyTimeout short_wait(50);
        taken = db::FolderLock::take(folder, db::FolderLock::Mode::exclusive).has_value();
      });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the export failed: " << status;
  ASSERT_TRUE(reached) << "the export wrote no file";
  EXPECT_TRUE(taken) << "the export kept the workspace's folder while it wrote the file";
  EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(ExportCommand, ImportThenExportReplacesTheTarget) {
  EXPECT_EQ(error_of(call("import_csv", {{"kind", "company"}, {"records", json::object()}})),
            "invalid args `records` for command `import_csv`: invalid type: map, expected a sequence");
  json companies = json::array({{{"name", "Acme"}, {"owner", "Sam"}},
                                {{"name", "Beta"}, {"owner", "Sam"}, {"phone", "+44 1"}, {"notes", "say \"hi\""}}});
  EXPECT_EQ(call("import_csv", {{"kind", "company"}, {"records", companies}}), Reply(json(2)));
  auto target = dir_.path() / "companies.csv";
  std::ofstream(target) << "old contents";
  dialogs_.answer = [&] { return target; };
  EXPECT_EQ(call("export_csv", {{"kind", "company"}}), Reply(json(target.string())));
  // The reply is text: a name that is not UTF-8 comes back with U+FFFD in its place.
  dialogs_.answer = [&] { return dir_.path() / "\xFF\xC3.csv"; };
  EXPECT_EQ(call("export_csv", {{"kind", "company"}}),
            Reply(json((dir_.path() / "\xEF\xBF\xBD\xEF\xBF\xBD.csv").string())));
  EXPECT_EQ(read_file(dir_.path() / "\xFF\xC3.csv"), read_file(target));
  EXPECT_EQ(read_file(target),
            "name,email,phone,owner,notes,tags\r\n"
            "\"Beta\",\"\",\"'+44 1\",\"Sam\",\"say \"\"hi\"\"\",\"\"\r\n"
            "\"Acme\",\"\",\"\",\"Sam\",\"\",\"\"\r\n");
}

}  // namespace
}  // namespace velmar::testing
