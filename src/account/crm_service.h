// The one client of the maker's CRM service: HTTPS POSTs of JSON objects to
// paths under a base address fixed when the program is built, the reply
// rules shared by every caller, and the Account that a sign-in reply yields.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/error.h"
#include "base/json.h"

namespace velmar {

inline constexpr const char* kCrmNotConfigured = "CRM portal is not configured in this build.";
inline constexpr const char* kCrmInsecure = "A secure CRM portal URL is required.";
inline constexpr const char* kCrmUnreachable = "CRM service unreachable. Cached access is preserved.";
inline constexpr const char* kCrmReplyTooLarge = "The CRM service reply was too large (over 1 MiB).";

inline constexpr std::string_view kLoginPath = "/api/crm/auth/login";
inline constexpr std::string_view kSignupPath = "/api/crm/auth/signup";
inline constexpr std::string_view kGoogleExchangePath = "/api/crm/auth/google/exchange";
inline constexpr std::string_view kProfilePath = "/api/crm/profile";

// Where the service is reached and what it is trusted by.
struct CrmServiceSettings {
  std::string base_url;                      // an https origin; empty: built without a service
  std::string trusted_roots;                 // PEM of the only root certificates trusted
  std::chrono::milliseconds timeout{14000};  // the whole exchange
};

// The base address this program was built with ("" when none). Formed once
// per process, on first use.
const std::string& crm_service_base_url();

// The build's own settings: its base address and its built-in root table.
const CrmServiceSettings& built_in_crm_service();

struct ServiceReply {
  std::uint16_t status = 0;
  json body;  // null when the body could not be read or is not JSON
};

// The "device" object of the sign-in requests.
json device_info(std::string_view installation_id, std::string_view app_version);

// POSTs `body` (written compact, keys in ascending byte order) to `path`
// under the base address, with "Authorization: Bearer" when a token is
// given. Any status is a reply; the caller judges it. Fails with the texts
// above, or the URL parser's or HTTP client's own text. A reply whose body
// passes the 1 MiB cap fails with kCrmReplyTooLarge: what was cut off cannot
// be judged. Takes no lock.
Result<ServiceReply> call_crm_service(const CrmServiceSettings& settings, const json& body, std::string_view path,
                                      const std::optional<std::string>& bearer_token);

// The text for a failed status.
std::string service_error_message(std::uint16_t status);

// The failure text of a reply that is not a success: its "error" text, else
// its "message" text, else service_error_message of its status.
std::string service_failure_text(const ServiceReply& reply);

// The Account carried by a successful sign-in, sign-up or Google exchange
// reply:
//   {"token": T, "workspace": {"id": W, ...},
//    "user": {"id": U, "name": N, "email": E, "picture": P, "role": R}}
// W, U and T must be non-empty texts, N and E texts, R "administrator" or
// "salesperson". P is kept only when it passes picture_for_account().
Result<Account> account_from_sign_in_reply(const json& body);

// The picture an Account may keep: an https address on Google's user-content
// image hosts lh3 to lh6, without credentials or a port other than the
// default, in normalised form; none for anything else.
std::optional<std::string> picture_for_account(const json& picture);

}  // namespace velmar
