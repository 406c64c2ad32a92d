// The saved sign-in: the Account that the CRM service returned, kept in the
// account store under "session:" + installation id, read afresh by every
// command that works on the signed-in workspace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/app_state.h"
#include "base/error.h"

namespace velmar {

struct Account {
  std::string workspace;
  std::string user;
  std::string profile_token;
  std::string name;
  std::string email;
  std::optional<std::string> picture;
  std::string role;
  bool operator==(const Account&) const = default;
};

inline constexpr const char* kSignInRequired = "Sign in to your CRM workspace.";

// Compact JSON, members in declared order, `picture` left out when absent.
std::string write_account(const Account& account);

// Reads a stored Account: one object, members in any order, unknown members
// ignored, the six required members once each as strings, `picture` absent,
// null or a string. Error texts never quote the stored text (it holds the
// token).
Result<Account> read_account(std::string_view text);

std::string session_key(const AppState& state);

// The saved Account, none when nothing is saved, or the store's or reader's error.
Result<std::optional<Account>> restore_saved_session(AppState& state);
// Writes the Account (no transaction of its own).
Status save_session(AppState& state, const Account& account);
// Opens (creating or migrating) the account's workspace database and saves
// the Account, in one BEGIN IMMEDIATE transaction on the store; on failure no
// Account is saved and the previous one stays.
Status complete_sign_in(AppState& state, const Account& account);
// Deletes the saved Account only, in one transaction.
Status clear_session(AppState& state);
// The saved Account, or "Sign in to your CRM workspace." when none is saved.
Result<Account> current_account(AppState& state);

}  // namespace velmar
