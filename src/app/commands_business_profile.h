// The workspace's business profile (command `save_business_profile`): checked
// (account/business_profile.h), sent to the CRM service under the
// administrator's token, and once the service confirms it, kept in the
// account store for the signed-in workspace.
#pragma once

#include "account/business_profile.h"
#include "app/dispatcher.h"
#include "base/error.h"
#include "base/json.h"

namespace velmar {

Status save_business_profile(AppContext& app, const json& profile);

}  // namespace velmar
