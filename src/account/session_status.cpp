#include "account/session_status.h"

#include "account/session.h"

namespace velmar {
namespace {

struct TooDeep {};

// Any JSON value, nested at most 128 levels.
Result<json> parse_profile(const std::string& text) {
  // `depth` is the number of arrays and objects already open around the one
  // that starts, so the 129th level is the first refused.
  auto limit = [](int depth, json::parse_event_t event, json&) {
    bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= 128) throw TooDeep{};
    return true;
  };
  try {
    return json::parse(text, limit);
  } catch (const TooDeep&) {
    return fail("recursion limit exceeded while reading the business profile");
  } catch (const json::exception& e) {  // parse_error, or out_of_range for a number too large
    return fail(e.what());
  }
}

}  // namespace

Result<json> session_status(AppState& state, bool portal) {
  auto saved = restore_saved_session(state);
  json status = json::object();
  status["device"] = state.installation_id;
  status["portal"] = portal;
  status["google"] = true;
  status["account"] = nullptr;
  if (!saved) {
    status["warning"] = kSessionWarning;
    return status;
  }
  if (!*saved) return status;
  const Account& account = **saved;
  status["account"] = json{{"email", account.email},
                           {"name", account.name},
                           {"picture", account.picture ? json(*account.picture) : json(nullptr)},
                           {"role", account.role},
                           {"workspace", account.workspace}};
  auto profile = TRY(
      state.store.query_optional_text("SELECT v FROM settings WHERE k=?", {"business-profile:" + account.workspace}));
  if (profile) status["businessProfile"] = TRY(parse_profile(*profile));
  return status;
}

}  // namespace velmar
