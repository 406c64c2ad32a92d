/*
 * Handles password sign-in and sign-up, plus the completion that Google sign-in shares. The
 * workspace lock is taken only briefly: once to copy the installation id, and later to save the
 * account. The CRM service is called between those, with no lock held.
 */
#include "app/commands_sign_in.h"

#include "account/session.h"
#include "app/commands.h"
#include "backup/backup.h"
#include "db/database_file.h"
#include "db/workspace.h"
#include "platform/platform.h"

namespace velmar {

const CrmServiceSettings& crm_service_settings(const Platform& platform) {
  return platform.crm_service ? *platform.crm_service : built_in_crm_service();
}

// The lock guard ends at return, so the id is copied out while the lock is still held.
Result<std::string> installation_id(AppContext& app) {
  auto state = TRY(lock_workspace(app.lock));
  return state->installation_id;
}

json password_sign_in_body(const PasswordSignIn& input, const json& device) {
  json body = {{"email", input.email}, {"password", input.password}, {"device", device}};
  if (input.signup) {
    body["name"] = input.name;
    body["companyName"] = input.company_name;
    body["phone"] = input.phone;
    body["country"] = input.country;
  }
  return body;
}

Status finish_sign_in(AppContext& app, const ServiceReply& reply) {
  // Any status other than 200 or 201 fails with the service's failure text, and nothing is saved.
  if (reply.status != 200 && reply.status != 201) return fail(service_failure_text(reply));
  return sign_in_as(app, TRY(account_from_sign_in_reply(reply.body)));
}

Status sign_in_as(AppContext& app, const Account& account) {
  auto state = TRY(lock_workspace(app.lock));
  // The folder lock lives until return, so complete_sign_in runs while both locks are held.
  db::FolderLock folder = TRY(backup::lock_workspace_folder(db::workspace_file(state->data_dir, account.workspace)));
  return complete_sign_in(*state, account);
}

Status sign_in_with_password(AppContext& app, const PasswordSignIn& input) {
  std::string installation = TRY(installation_id(app));
  json body = password_sign_in_body(input, device_info(installation, app.config.version));
  ServiceReply reply = TRY(call_crm_service(crm_service_settings(app.platform), body,
                                            input.signup ? kSignupPath : kLoginPath, std::nullopt));
  return finish_sign_in(app, reply);
}

Result<json> command_login(AppContext& app, const Args& args) {
  PasswordSignIn input;
  input.email = TRY(args.text("email"));
  input.password = TRY(args.text("password"));
  input.name = TRY(args.text("name"));
  input.company_name = TRY(args.text("companyName"));
  input.phone = TRY(args.text("phone"));
  input.country = TRY(args.text("country"));
  // If reading address fails, the whole command fails, even though its value is dropped.
  TRY(args.text("address"));  // accepted, never sent
  input.signup = TRY(args.boolean("signup"));
  TRY(sign_in_with_password(app, input));
  return json(nullptr);
}

}  // namespace velmar
