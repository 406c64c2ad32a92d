// The bodies of the native commands, one file per family
// (src/app/commands_<family>.cpp). Each takes the workspace lock itself and
// releases it before it answers; the dispatcher's table (dispatcher.cpp)
// names them.
#pragma once

#include "app/dispatcher.h"

namespace velmar {

Result<json> command_logout(AppContext& app, const Args& args);
Result<json> command_session(AppContext& app, const Args& args);
Result<JsonText> command_snapshot(AppContext& app, const Args& args);
Result<json> command_backup_file(AppContext& app, const Args& args);
Result<json> command_backup_status(AppContext& app, const Args& args);
Result<json> command_login(AppContext& app, const Args& args);
Result<json> command_google_login(AppContext& app, const Args& args);
Result<json> command_save_business_profile(AppContext& app, const Args& args);
Result<json> command_crm_update(AppContext& app, const Args& args);
Result<json> command_change(AppContext& app, const Args& args);
Result<json> command_import_csv(AppContext& app, const Args& args);
Result<json> command_export_csv(AppContext& app, const Args& args);

}  // namespace velmar
