// Password sign-in and sign-up (command `login`), and the completion that
// every sign-in shares: judging the service's reply, reading the Account
// out of it and saving it with the workspace opened, under the lock.
#pragma once

#include <string>

#include "account/crm_service.h"
#include "app/dispatcher.h"
#include "base/error.h"

namespace velmar {

struct Platform;

struct PasswordSignIn {
  std::string email;
  std::string password;
  std::string name;          // sign-up only
  std::string company_name;  // sign-up only
  std::string phone;         // sign-up only
  std::string country;       // sign-up only
  bool signup = false;
};

// The CRM service settings the platform carries, or the build's own.
const CrmServiceSettings& crm_service_settings(const Platform& platform);

// The request body of a sign-in or sign-up: texts exactly as given.
json password_sign_in_body(const PasswordSignIn& input, const json& device);

// Signs in or up; nothing is written unless the service accepted it and the
// Account could be read. The lock is never held while the service answers.
Status sign_in_with_password(AppContext& app, const PasswordSignIn& input);

// Status 200 or 201 is a success whatever the body holds; the body's Account
// is then saved through sign_in_as.
Status finish_sign_in(AppContext& app, const ServiceReply& reply);

// Saves `account` as signed in through complete_sign_in, under the workspace
// lock and the shared lock of its workspace's folder, as a command holds it
// to open the workspace (see backup::lock_workspace_folder).
Status sign_in_as(AppContext& app, const Account& account);

// Copies the installation id out of the AppState under the lock.
Result<std::string> installation_id(AppContext& app);

}  // namespace velmar
