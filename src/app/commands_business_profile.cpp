#include "app/commands_business_profile.h"

#include <fmt/format.h>

#include "account/crm_service.h"
#include "account/session.h"
#include "account/store.h"
#include "app/commands.h"
#include "app/commands_sign_in.h"
#include "app/current_workspace.h"
#include "base/text.h"

namespace velmar {

Result<std::string> read_profile_text(const json& profile, std::string_view member, std::size_t max_bytes) {
  const json* value = nullptr;
  if (profile.is_object()) {
    auto it = profile.find(std::string(member));
    if (it != profile.end()) value = &*it;
  }
  if (!value || !value->is_string()) return fail(fmt::format("Invalid {}.", member));
  std::string text(trim_white_space(value->get_ref<const std::string&>()));
  if (text.size() > max_bytes) return fail(fmt::format("{} is too long.", member));
  return text;
}

Result<BusinessProfile> read_business_profile(const json& profile) {
  BusinessProfile out;
  out.name = TRY(read_profile_text(profile, "name", 160));
  if (out.name.empty()) return fail("Enter a business name.");
  out.phone = TRY(read_profile_text(profile, "phone", 40));
  out.address = TRY(read_profile_text(profile, "address", 500));
  out.logo = TRY(read_profile_text(profile, "logo", 2'800'000));
  bool image = out.logo.starts_with("data:image/png;base64,") || out.logo.starts_with("data:image/jpeg;base64,") ||
               out.logo.starts_with("data:image/webp;base64,");
  if (!out.logo.empty() && !image) return fail("Choose a PNG, JPG or WebP logo.");
  return out;
}

std::string saved_profile_text(const BusinessProfile& p) {
  return dump_compact(json{{"address", p.address}, {"logo", p.logo}, {"name", p.name}, {"phone", p.phone}});
}

Status save_business_profile(AppContext& app, const json& value) {
  std::string installation;
  Account account;
  {
    auto state = TRY(lock_workspace(app.lock));
    account = TRY(current_account(*state));
    TRY(require_administrator(account));
    installation = state->installation_id;
  }
  BusinessProfile profile = TRY(read_business_profile(value));
  json body = {{"installationId", installation},
               {"name", profile.name},
               {"phone", profile.phone},
               {"address", profile.address},
               {"logo", profile.logo}};
  ServiceReply reply =
      TRY(call_crm_service(crm_service_settings(app.platform), body, kProfilePath, account.profile_token));
  auto success = reply.body.is_object() ? reply.body.find("success") : reply.body.end();
  bool confirmed = reply.status == 200 && reply.body.is_object() && success != reply.body.end() &&
                   success->is_boolean() && success->get<bool>();
  if (!confirmed) return fail(service_failure_text(reply));

  auto state = TRY(lock_workspace(app.lock));
  Account now = TRY(current_account(*state));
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
