// Bodies of `backup_file` and `backup_status`.
#include <fmt/format.h>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>

#include "account/session.h"
#include "account/store.h"
#include "app/commands.h"
#include "app/current_workspace.h"
#include "backup/backup.h"
#include "base/text.h"
#include "db/database_file.h"
#include "db/workspace.h"
#include "platform/blocking.h"
#include "platform/crypto.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace velmar {
namespace {

inline constexpr const char* kChooseBackupFile = "Choose a .crmbackup file.";

std::string backup_setting_key(std::string_view workspace_id) { return fmt::format("backup:{}", workspace_id); }

// "VelmarCRM-YYYYmmdd-HHMMSS.crmbackup" in local time. The same clock as the
// recorded backup time: time() reads a coarser one, which can still show the
// second before.
std::string default_backup_name() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return fmt::format("VelmarCRM-{}.crmbackup", stamp);
}

std::optional<std::filesystem::path> pick_backup_path(FileDialogs& dialogs, bool restore) {
  FileFilter filter{"CRM workspace backup", "crmbackup"};
  if (restore) return dialogs.open_file(filter);
  // A backup never replaces a file, so the dialog does not offer to.
  return dialogs.save_file(filter, default_backup_name(), OverwritePrompt::none);
}

// The extension is what follows the last dot of the file name; a name whose
// only dot is its first character, "." and ".." have none.
bool has_backup_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  return is_valid_utf8(extension) && extension == "crmbackup";
}

// A signed 64-bit decimal: an optional "+" or "-", then ASCII digits only.
std::optional<std::int64_t> parse_backup_time(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Status back_up(AppState& state, const Account& account, db::WorkspaceDb& live, const std::filesystem::path& path) {
  // The marker in "recovery" lets the next start remove the partial file
  // from the chosen folder should the program be killed meanwhile. A backup
  // to another disk needs nothing of the data folder's: without "recovery"
  // (its disk full or read-only) it is written without a marker.
  std::filesystem::path recovery = state.data_dir / "recovery";
  if (!ensure_private_dir(recovery)) recovery.clear();
  TRY(backup::write_backup(live, path, account.workspace, recovery));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  TRY(put_setting(state.store, backup_setting_key(account.workspace), std::to_string(now.count())));
  return {};
}

// A workspace that opens is restored through SQLite's copy, after a safety
// copy of what it holds, kept whatever it holds: a workspace that another
// program damaged is exactly the one a restore must be able to replace. One
// that no longer opens, has a journal or WAL beside it, or is in WAL mode
// (whose page size SQLite's copy cannot change) is replaced as a file, after
// a safety copy of its bytes.
Status restore(CurrentWorkspaceFile& current, const std::filesystem::path& path) {
  const std::string& workspace = current.account.workspace;
  std::filesystem::path recovery = current.state->data_dir / "recovery";
  TRY(ensure_private_dir(recovery));
  std::filesystem::path safety = recovery / fmt::format("before-restore-{}.crmbackup", uuid_v4());
  // Other instances' commands wait from before the safety copy to the end of
  // the restore: a write of theirs in between would be in neither.
  current.folder.release();
  db::FolderLock only = TRY(backup::lock_workspace_folder(current.file, db::FolderLock::Mode::exclusive));
  std::optional<db::WorkspaceDb> live;
  if (!db::in_wal_mode(current.file)) live = TRY(open_unless_damaged(current));
  if (!live) {
    only.release();  // the restore takes it again for its last steps
    return backup::restore_over_file(current.file, path, workspace, safety);
  }
  TRY(backup::validate_backup_file(path, workspace, recovery));
  TRY(backup::write_safety_copy(*live, safety));
  return backup::restore_backup(*live, path, workspace, recovery);
}

}  // namespace

Result<json> command_backup_file(AppContext& app, const Args& args) {
  bool restoring = TRY(args.boolean("restore"));
  Account before = TRY(signed_in_administrator(app));

  FileDialogs& dialogs = app.platform.dialogs;
  auto chosen =
      TRY(run_blocking(app.platform.blocking, [&dialogs, restoring] { return pick_backup_path(dialogs, restoring); }));
  if (!chosen) return json(nullptr);
  if (!has_backup_extension(*chosen)) return fail(kChooseBackupFile);
  // A pipe, socket, device or folder is refused here, without the lock and
  // without opening it (a pipe's open would wait for a writer).
  TRY(backup::check_regular_file(*chosen));

  auto same_administrator = [&before](const Account& now) -> Status {
    TRY(require_administrator(now));
    return require_same_account(before, now);
  };
  if (restoring) {
    auto current = TRY(lock_current_workspace_file(app, same_administrator));
    TRY(restore(current, *chosen));
  } else {
    auto current = TRY(open_current_workspace(app, same_administrator));
    TRY(back_up(*current.state, current.account, current.db, *chosen));
  }
  return json(utf8_with_replacement(chosen->native()));
}

Result<json> command_backup_status(AppContext& app, const Args&) {
  auto state = TRY(lock_workspace(app.lock));
  Account account = TRY(current_account(*state));
  db::Statement stmt =
      TRY(state->store.prepare("SELECT v FROM settings WHERE k=?", {backup_setting_key(account.workspace)}));
  if (!TRY(stmt.step())) return json(nullptr);
  if (!stmt.column_is_text(0)) return fail("Invalid column type at index: 0, name: v");
  std::string text = stmt.column_text(0);
  if (!is_valid_utf8(text)) return fail("Invalid UTF-8 text at index: 0, name: v");
  auto time = parse_backup_time(text);
  return time ? json(*time) : json(nullptr);
}

}  // namespace velmar
