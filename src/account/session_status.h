// The `session` reply: who is signed in and what this installation can do.
#pragma once

#include "account/app_state.h"
#include "base/error.h"
#include "base/json.h"

namespace velmar {

inline constexpr const char* kSessionWarning = "Saved CRM authorization needs a fresh online sign-in.";

// Builds the SessionStatus object (keys ascending): `account` (null or the
// public part of the saved Account), `businessProfile` when one is saved for
// the signed-in workspace, `device`, `google`, `portal`, and `warning` when
// the saved sign-in cannot be read. Fails only when the stored business
// profile cannot be read or parsed.
Result<json> session_status(AppState& state, bool portal);

}  // namespace velmar
