/*
 * Converts Accounts to and from their stored JSON text, and keeps the saved sign-in in the account
 * store's settings table under session_key. write_account and read_account form a pair:
 * read_account accepts what write_account produces, and it rejects duplicate, missing or wrongly
 * typed members. restore_saved_session and current_account read the row. save_session writes it
 * without a transaction of its own, so complete_sign_in and clear_session wrap their changes in a
 * transaction on the store.
 */
#include "account/session.h"

#include <fmt/format.h>
#include <array>

#include "base/json.h"
#include "db/workspace.h"

namespace velmar {

std::string write_account(const Account& a) {
  // ordered_json keeps insertion order, so the text follows the declared member order rather than
  // sorted keys.
  ordered_json out = ordered_json::object();
  out["workspace"] = a.workspace;
  out["user"] = a.user;
  out["profile_token"] = a.profile_token;
  out["name"] = a.name;
  out["email"] = a.email;
  // An absent picture is left out rather than written as null; read_account accepts either form.
  if (a.picture) out["picture"] = *a.picture;
  out["role"] = a.role;
  return out.dump();
}

namespace {

// The order must match `targets` in read_account, where index 5 (picture) has no string target.
constexpr std::array<std::string_view, 7> kMembers = {"workspace", "user",    "profile_token", "name",
                                                      "email",     "picture", "role"};

}  // namespace

Result<Account> read_account(std::string_view text) {
  // One counter per known member; unknown keys are never counted, so they may repeat.
  std::array<int, kMembers.size()> seen{};
  std::string duplicate;
  // Count the top-level keys as they are read: the parser itself silently
  // keeps one of two equal keys.
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 limits the count to keys of the top-level object, so a nested key with the same name
    // is not a duplicate.
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      // Only the first member to reach two is recorded, e.g. {"user":..,"name":..,"user":..}
      // reports `user`.
      for (std::size_t i = 0; i < kMembers.size(); ++i)
        if (key == kMembers[i] && ++seen[i] == 2 && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  // Nesting deeper than kMaxJsonDepth is refused before the parser runs on the text.
  if (json_depth(text, kMaxJsonDepth) > kMaxJsonDepth) return fail("invalid JSON: recursion limit exceeded");
  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::parse_error& e) {
    // e.what() quotes the input; report the position only.
    return fail(fmt::format("invalid JSON at byte {}", e.byte));
  } catch (const json::exception&) {
    // A number beyond the range of a double is reported as out_of_range.
    return fail("invalid JSON: number out of range");
  }
  // Type is checked before duplicates, so a top-level array reports its type even if it held
  // repeated keys.
  if (!value.is_object()) return fail("invalid type: expected an account object");
  if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}`", duplicate));

  Account account;
  std::array<std::string*, kMembers.size()> targets = {
      &account.workspace, &account.user, &account.profile_token, &account.name, &account.email, nullptr, &account.role};
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    std::string key(kMembers[i]);
    auto it = value.find(key);
    if (targets[i] == nullptr) {  // picture
      if (it == value.end() || it->is_null()) continue;
      if (!it->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string or null", key));
      account.picture = it->get<std::string>();
      continue;
    }
    // Required members must be present and strings; an empty string is accepted.
    if (it == value.end()) return fail(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string", key));
    *targets[i] = it->get<std::string>();
  }
  return account;
}

std::string session_key(const AppState& state) { return "session:" + state.installation_id; }

Result<std::optional<Account>> restore_saved_session(AppState& state) {
  auto text = TRY(state.store.query_optional_text("SELECT v FROM settings WHERE k=?", {session_key(state)}));
  // No stored row is an empty optional, not an error.
  if (!text) return std::optional<Account>();
  return std::optional<Account>(TRY(read_account(*text)));
}

Status save_session(AppState& state, const Account& account) {
  TRY(state.store.run("INSERT OR REPLACE INTO settings VALUES(?,?)", {session_key(state), write_account(account)}));
  return {};
}

Status complete_sign_in(AppState& state, const Account& account) {
  // The transaction is begun first, so a failure while opening the workspace or saving leaves it
  // uncommitted and the previous session stays.
  db::Transaction txn = TRY(db::Transaction::begin(state.store));
  { db::WorkspaceDb workspace = TRY(db::open_workspace(state.data_dir, account.workspace)); }
  TRY(save_session(state, account));
  return txn.commit();
}

Status clear_session(AppState& state) {
  db::Transaction txn = TRY(db::Transaction::begin(state.store));
  // Deletes only this installation's session row; every other setting stays.
  TRY(state.store.run("DELETE FROM settings WHERE k=?", {session_key(state)}));
  return txn.commit();
}

Result<Account> current_account(AppState& state) {
  auto saved = TRY(restore_saved_session(state));
  // A read or parse failure is passed on as is; only "nothing saved" becomes kSignInRequired.
  if (!saved) return fail(kSignInRequired);
  return std::move(*saved);
}

}  // namespace velmar
