// Body of `crm_update`: checks for a signed update and, once the
// administrator has approved its version, downloads, verifies and installs
// it after a safety copy of the workspace. The workspace lock is held only to
// read the sign-in and to write the safety copy, never during network work or
// the installation.
#include <fmt/format.h>

#include "account/session.h"
#include "app/commands.h"
#include "app/current_workspace.h"
#include "backup/backup.h"
#include "db/workspace.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/updater.h"

namespace velmar {

Result<json> command_crm_update(AppContext& app, const Args& args) {
  std::optional<std::string> approved = TRY(args.optional_text("version"));

  Account first = TRY(signed_in_administrator(app));
  if (!app.config.updater) return fail("Signed CRM updates are unconfigured.");

  Updater updater = TRY(Updater::build(*app.config.updater, app.platform.updates, app.config.version));
  std::optional<UpdateRelease> release = TRY(updater.check());
  if (!release) return json(nullptr);
  if (!approved) return json(release->version);
  if (*approved != release->version) return fail("The available version changed. Check for updates again.");

  std::string package = TRY(updater.download(*release, app.platform.closing));

  {
    auto current = TRY(lock_current_workspace_file(app, [&first](const Account& now) -> Status {
      TRY(require_administrator(now));
      return require_same_account(first, now, "Workspace changed before installation.");
    }));
    std::filesystem::path recovery = current.state->data_dir / "recovery";
    TRY(ensure_private_dir(recovery));
    std::filesystem::path copy = recovery / fmt::format("before-update-{}.crmbackup", uuid_v4());
    // A workspace that no longer opens is kept as its bytes, and the update
    // installs all the same: a restore can then replace it.
    std::optional<db::WorkspaceDb> live = TRY(open_unless_damaged(current));
    if (live)
      TRY(backup::write_safety_copy(*live, copy));
    else
      TRY(backup::write_file_copy(current.file, copy));
  }  // the connection closes before the lock is released

  TRY(updater.install(*release, package));
  updater.restart();
  return fail("", ErrorKind::no_reply);
}

}  // namespace velmar
