/*
 * Saves the business profile only after the CRM service confirms it under the administrator's
 * profile token. The service is called with no lock held; the workspace lock is taken afterwards,
 * for the account check and the store write.
 */
#include "app/commands_business_profile.h"

#include <fmt/format.h>

#include "account/crm_service.h"
#include "account/session.h"
#include "account/store.h"
#include "app/commands.h"
#include "app/commands_sign_in.h"
#include "app/current_workspace.h"

namespace velmar {

Status save_business_profile(AppContext& app, const json& value) {
  std::string installation;
  Account account = TRY(signed_in_administrator(app, &installation));
  BusinessProfile profile = TRY(read_business_profile(value));
  json body = {{"installationId", installation},
               {"name", profile.name},
               {"phone", profile.phone},
               {"address", profile.address},
               {"logo", profile.logo}};
  ServiceReply reply =
      TRY(call_crm_service(crm_service_settings(app.platform), body, kProfilePath, account.profile_token));
  // A reply is confirmed only for status 200 and an object body whose "success" is the boolean
  // true; a string "true", or status 201, fails.
  auto success = reply.body.is_object() ? reply.body.find("success") : reply.body.end();
  bool confirmed = reply.status == 200 && reply.body.is_object() && success != reply.body.end() &&
                   success->is_boolean() && success->get<bool>();
  if (!confirmed) return fail(service_failure_text(reply));

  auto state = TRY(lock_workspace(app.lock));
  Account now = TRY(current_account(*state));
  // The signed-in account may have changed during the service call; if it is a different one,
  // nothing is written.
  TRY(require_same_account(account, now));
  TRY(put_setting(state->store, "business-profile:" + account.workspace, saved_profile_text(profile)));
  return {};
}

Result<json> command_save_business_profile(AppContext& app, const Args& args) {
  json profile = TRY(args.any("profile"));
  TRY(save_business_profile(app, profile));
  return json(nullptr);
}

}  // namespace velmar
