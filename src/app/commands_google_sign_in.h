// Google sign-in (command `google_login`): the consent page opens in the
// system browser, which comes back to a one-time listener on 127.0.0.1
// (account/google_oauth.h); the code goes to the CRM service's exchange path,
// and the sign-in completes like a password sign-in.
#pragma once

#include "account/google_oauth.h"
#include "app/dispatcher.h"
#include "base/error.h"

namespace velmar {

Status sign_in_with_google(AppContext& app);

}  // namespace velmar
