/*
 * Sends JSON requests to the CRM service and turns its replies into failure texts and Accounts.
 * call_crm_service checks that the base address is https, resolves the path against it, and POSTs
 * the compact body with an optional bearer header. It returns any status together with a parsed
 * body or null. Callers then judge the status and use service_failure_text for failures or
 * account_from_sign_in_reply for sign-in replies. The base address and the built-in settings are
 * function-local statics, formed on the first call and shared by every later caller.
 */
#include "account/crm_service.h"

#include <fmt/format.h>

#include "config/build_settings.h"
#include "platform/https_client.h"
#include "platform/url.h"

namespace velmar {
namespace embedded {
std::string_view crm_service_roots();
}

const std::string& crm_service_base_url() {
  // Copied from build_settings() on the first call only; every later caller gets this same string.
  static const std::string base(build_settings().crm_service_origin);
  return base;
}

const CrmServiceSettings& built_in_crm_service() {
  // Reuses the base string above; the timeout keeps its 14000 ms default.
  static const CrmServiceSettings settings{crm_service_base_url(), std::string(embedded::crm_service_roots())};
  return settings;
}

json device_info(std::string_view installation_id, std::string_view app_version) {
  return json{
      {"installationId", installation_id}, {"appVersion", app_version}, {"platform", "linux"}, {"mode", "desktop"}};
}

Result<ServiceReply> call_crm_service(const CrmServiceSettings& settings, const json& body, std::string_view path,
                                      const std::optional<std::string>& bearer_token) {
  // Checked before parsing, so a build without a service reports kCrmNotConfigured rather than a
  // URL parser error.
  if (settings.base_url.empty()) return fail(kCrmNotConfigured);
  ParsedUrl base = TRY(parse_url(settings.base_url));
  // Any other scheme, e.g. an http base, fails here before any connection, so the body and bearer
  // token only ever go over https.
  if (base.scheme != "https") return fail(kCrmInsecure);
  // The parsed base was needed only for the scheme check; the request URL is the path resolved
  // against the base text.
  std::string url = TRY(resolve_url(settings.base_url, path));

  std::vector<std::string> headers = {"Content-Type: application/json"};
  if (bearer_token) headers.push_back("Authorization: Bearer " + *bearer_token);
  // The client trusts only the roots in the settings, not any system store.
  HttpsClientSettings client{settings.trusted_roots, settings.timeout};
  auto reply = https_post(client, url, dump_compact(body), headers);
  if (!reply) {
    // Only a no-answer error becomes the unreachable text; any other transport failure passes its
    // own text through.
    if (reply.error().kind == ErrorKind::no_answer) return fail(kCrmUnreachable);
    return fail(reply.error().text);
  }
  // A cut-off body fails the whole call even when the status is a success, because a truncated
  // body cannot be judged.
  if (reply->too_large) return fail(kCrmReplyTooLarge);
  ServiceReply out;
  out.status = reply->status;
  if (reply->body) out.body = parse_within_depth(*reply->body);
  // A missing body stays null, and a body that parse_within_depth marks discarded becomes null, so
  // callers see only null or parsed JSON.
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}

std::string service_error_message(std::uint16_t status) {
  // e.g. 403 gives "CRM service rejected authorization (HTTP 403).", while 500 falls through to
  // "CRM service returned HTTP 500.".
  if (status == 401 || status == 403) return fmt::format("CRM service rejected authorization (HTTP {}).", status);
  if (status == 404) return "CRM service endpoint is unavailable (HTTP 404).";
  return fmt::format("CRM service returned HTTP {}.", status);
}

std::string service_failure_text(const ServiceReply& reply) {
  if (reply.body.is_object()) {
    // "error" is tried before "message", and a non-string member is skipped: {"error": 5,
    // "message": "x"} yields "x".
    for (const char* member : {"error", "message"}) {
      auto it = reply.body.find(member);
      if (it != reply.body.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return service_error_message(reply.status);
}

std::optional<std::string> picture_for_account(const json& picture) {
  if (!picture.is_string()) return std::nullopt;
  auto url = parse_url(picture.get<std::string>());
  if (!url || url->scheme != "https" || url->user || url->password) return std::nullopt;
  // The port is compared as text, so only an absent port or an explicit "443" passes.
  if (url->port && *url->port != "443") return std::nullopt;
  static constexpr std::string_view kHosts[] = {"lh3.googleusercontent.com", "lh4.googleusercontent.com",
                                                "lh5.googleusercontent.com", "lh6.googleusercontent.com"};
  // Exact host match only: a subdomain or a look-alike host is rejected, and the serialized
  // (normalised) form is kept.
  for (std::string_view host : kHosts)
    if (url->host == host) return url->serialized;
  return std::nullopt;
}

namespace {

// Returns null for a non-object or a missing key, so callers can chain lookups without checking
// types first.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// `non_empty` separates ids and the token, which must be non-empty, from name and email, which may
// be empty strings; the error names `what`, never the value.
Result<std::string> required_text(const json& object, const char* key, bool non_empty, const char* what) {
  const json* value = member(object, key);
  if (!value || !value->is_string() || (non_empty && value->get_ref<const std::string&>().empty()))
    return fail(fmt::format("The CRM service reply has no {}.", what));
  return value->get<std::string>();
}

}  // namespace

Result<Account> account_from_sign_in_reply(const json& body) {
  // A null value used when "workspace" or "user" is absent, so member() finds nothing and the id
  // is reported missing.
  static const json kNone;
  const json* workspace = member(body, "workspace");
  const json* user = member(body, "user");
  Account account;
  // The order of these checks decides which error is reported first: workspace id, user id, token,
  // name, email, then role.
  account.workspace = TRY(required_text(workspace ? *workspace : kNone, "id", true, "workspace id"));
  account.user = TRY(required_text(user ? *user : kNone, "id", true, "user id"));
  account.profile_token = TRY(required_text(body, "token", true, "profile token"));
  account.name = TRY(required_text(user ? *user : kNone, "name", false, "user name"));
  account.email = TRY(required_text(user ? *user : kNone, "email", false, "e-mail address"));
  const json* role = user ? member(*user, "role") : nullptr;
  if (!role || !role->is_string() || (*role != "administrator" && *role != "salesperson"))
    return fail("The CRM service reply has no known role.");
  account.role = role->get<std::string>();
  const json* picture = user ? member(*user, "picture") : nullptr;
  // A picture that fails picture_for_account is dropped silently and does not fail the sign-in.
  if (picture) account.picture = picture_for_account(*picture);
  return account;
}

}  // namespace velmar
