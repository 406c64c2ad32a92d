/*
 * Runs Google sign-in with PKCE. A random verifier, its SHA-256 challenge and a state value are
 * built, and the consent URL, which points back to a loopback listener, opens in the browser. A
 * task on the blocking pool waits for the callback, judges its first request line, answers with a
 * small HTML page and yields the authorization code or an error. The code and verifier then go to
 * the CRM service's exchange path, and finish_sign_in saves the account.
 */
#include "app/commands_google_sign_in.h"

#include <fmt/format.h>

#include <future>
#include <thread>

#include "account/crm_service.h"
#include "app/commands.h"
#include "app/commands_sign_in.h"
#include "base/text.h"
#include "config/build_settings.h"
#include "platform/browser.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "platform/thread_pool.h"
#include "platform/url.h"

namespace velmar {
namespace embedded {
// The raw bytes of the badge image, which logo_text encodes once for the page's icon and brand
// line.
std::string_view oauth_badge_png();
}

namespace {

constexpr std::string_view kCallbackPath = "/oauth/callback";
constexpr std::size_t kRequestLimit = 4096;

// oauth_result_page fills each {{name}} placeholder; {{logo}} appears twice, so every occurrence
// must be replaced.
constexpr std::string_view kPageTemplate =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<link rel=\"icon\" href=\"data:image/png;base64,{{logo}}\">\n"
    "<title>{{title}} | Velmar CRM</title>\n"
    "<style>\n"
    "*{box-sizing:border-box}\n"
    "body{min-height:100vh;min-height:100svh;display:grid;place-items:center;margin:0;padding:24px;"
    "background:radial-gradient(ellipse at 50% 0%,#1a426f 0%,#101b33 48%,#0a1121 100%);color:#f5f8ff;"
    "font-family:\"Segoe UI\",system-ui,sans-serif;line-height:1.55}\n"
    "main{width:min(100%,500px);padding:clamp(24px,7vw,42px);background:#111d34;border:1px solid #2b4565;"
    "border-radius:24px;box-shadow:0 24px 72px #0005}\n"
    ".brand{display:flex;align-items:center;gap:12px;margin:0;font-weight:650;letter-spacing:.01em}\n"
    ".brand img{display:block;width:46px;height:46px}\n"
    ".status{display:grid;place-items:center;width:44px;height:44px;margin-top:32px;border:1px solid #265f65;"
    "border-radius:14px;background:#153c48;color:#66eee9;font-size:23px;font-weight:650}\n"
    ".cancelled .status,.error .status{border-color:#654e41;background:#382c33;color:#ffd3a4}\n"
    "h1{margin:13px 0 8px;font-size:clamp(24px,6vw,32px);line-height:1.15;letter-spacing:-.025em;"
    "text-wrap:balance}\n"
    ".word{white-space:nowrap}\n"
    ".details{margin:0;color:#cadaef}\n"
    ".next{margin:26px 0 0;padding-top:16px;border-top:1px solid #2b4565;color:#b8cae4;font-size:.875rem}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main class=\"{{status}}\">\n"
    "<p class=\"brand\"><img src=\"data:image/png;base64,{{logo}}\" alt=\"\" width=\"46\" height=\"46\">"
    "Velmar CRM</p>\n"
    "<div class=\"status\" aria-hidden=\"true\">{{symbol}}</div>\n"
    "<h1>{{heading}}</h1>\n"
    "<p class=\"details\">{{details}}</p>\n"
    "<p class=\"next\">You can close this tab.</p>\n"
    "</main>\n"
    "</body>\n"
    "</html>\n";

struct PageRow {
  std::string_view status, symbol, title, details;
};

// The error case breaks out of the switch, so it and any other value share the row after it.
PageRow page_row(OAuthPage page) {
  switch (page) {
    case OAuthPage::received:
      return {"received", "\xE2\x9C\x93", "Google response received", "Return to Velmar CRM to finish signing in."};
    case OAuthPage::cancelled:
      return {"cancelled", "\xE2\x80\x93", "Google sign-in cancelled",
              "Return to Velmar CRM if you\xE2\x80\x99"
              "d like to try again."};
    case OAuthPage::error: break;
  }
  return {"error", "!", "Google sign-in didn\xE2\x80\x99t complete",
          "Return to Velmar CRM to see the error and try again."};
}

// The next search starts just past the inserted value, so a value that itself contains the
// placeholder is not replaced again, and the loop ends.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// The title as the page's heading: a word with a hyphen ("sign-in") is kept
// on one line, so that a narrow browser window never breaks it after the
// hyphen. The titles hold no markup characters.
std::string heading_of(std::string_view title) {
  std::string heading;
  while (!title.empty()) {
    // For "Google sign-in cancelled" the words are Google, sign-in (wrapped in the span) and
    // cancelled, joined by single spaces.
    std::size_t end = title.find(' ');
    std::string_view word = title.substr(0, end);
    if (!heading.empty()) heading += ' ';
    if (word.find('-') != std::string_view::npos)
      heading += fmt::format("<span class=\"word\">{}</span>", word);
    else
      heading += word;
    title = end == std::string_view::npos ? std::string_view() : title.substr(end + 1);
  }
  return heading;
}

const std::string& logo_text() {
  // A function-local static: it is encoded on first use and reused for every page.
  static const std::string logo = base64_encode(embedded::oauth_badge_png());
  return logo;
}

struct Callback {
  Result<std::string> result;
  OAuthPage page;
};

// Only the first state, code and error in the query count; later repeats are ignored. A missing
// query reads as empty, which then fails the state check.
Callback judge_callback(const std::optional<std::string>& query, const std::string& expected_state) {
  std::optional<std::string> state, code, error;
  for (auto& [name, value] : parse_form_urlencoded(query.value_or(""))) {
    if (name == "state" && !state)
      state = value;
    else if (name == "code" && !code)
      code = value;
    else if (name == "error" && !error)
      error = value;
  }
  // The state is checked first, so an error or code from a request without the expected state is
  // never reported.
  if (!state || *state != expected_state) return {fail("Google sign-in state did not match."), OAuthPage::error};
  // Only "access_denied" shows the cancelled page; any other error value shows the error page.
  // Both results carry the error text.
  if (error)
    return {fail(fmt::format("Google sign-in was not completed: {}", *error)),
            *error == "access_denied" ? OAuthPage::cancelled : OAuthPage::error};
  if (!code || code->empty()) return {fail("Google did not return an authorization code."), OAuthPage::error};
  return {std::move(*code), OAuthPage::received};
}

// The request target of a "GET target ..." line; empty for anything else.
std::string_view request_target(std::string_view text) {
  // For "GET /oauth/callback?state=s&code=c HTTP/1.1\r\n" this gives
  // "/oauth/callback?state=s&code=c"; any other method, or a line with no second space, gives an
  // empty target.
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with("GET ")) return {};
  line.remove_prefix(4);
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {};
  return line.substr(0, space);
}

}  // namespace

const GoogleSignInSettings& built_in_google_sign_in() {
  static const GoogleSignInSettings settings{std::string(build_settings().google_client_id),
                                             std::string(build_settings().google_auth_endpoint)};
  return settings;
}

PkceValues new_pkce_values() {
  PkceValues values;
  // The verifier is two UUIDs joined together. The challenge is its SHA-256 digest in base64url,
  // matching the S256 method named in the URL. The state is a separate UUID that the callback must
  // echo.
  values.verifier = uuid_v4() + uuid_v4();
  values.challenge = base64url_encode(sha256(values.verifier));
  values.state = uuid_v4();
  return values;
}

// The path here must equal kCallbackPath, which the wait compares each request against.
std::string redirect_uri_for(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/oauth/callback", port); }

Result<std::string> authorization_url(std::string_view endpoint, std::string_view client_id,
                                      std::string_view redirect_uri, std::string_view challenge,
                                      std::string_view state) {
  ParsedUrl parsed = TRY(parse_url(endpoint));
  const std::pair<std::string_view, std::string_view> query[] = {{"client_id", client_id},
                                                                 {"response_type", "code"},
                                                                 {"redirect_uri", redirect_uri},
                                                                 {"scope", "openid email profile"},
                                                                 {"code_challenge", challenge},
                                                                 {"code_challenge_method", "S256"},
                                                                 {"state", state}};
  // The parameters are appended in this fixed order, each name and value form-urlencoded, the
  // first after '?' and the rest after '&'. For example:
  // E?client_id=…&response_type=code&…&state=….
  std::string url = parsed.serialized;
  char separator = '?';
  for (const auto& [name, value] : query) {
    url += separator;
    url += form_urlencode(name);
    url += '=';
    url += form_urlencode(value);
    separator = '&';
  }
  return url;
}

std::string oauth_result_page(OAuthPage page) {
  PageRow row = page_row(page);
  std::string text(kPageTemplate);
  replace_all(text, "{{status}}", row.status);
  replace_all(text, "{{symbol}}", row.symbol);
  replace_all(text, "{{title}}", row.title);
  replace_all(text, "{{heading}}", heading_of(row.title));
  replace_all(text, "{{details}}", row.details);
  replace_all(text, "{{logo}}", logo_text());
  return text;
}

std::string oauth_result_response(OAuthPage page) {
  std::string body = oauth_result_page(page);
  // Content-Length counts the body's bytes. The security headers allow only inline styles and
  // data: images, which is all the page uses.
  return fmt::format(
             "HTTP/1.1 200 OK\r\n"
             "Content-Type: text/html; charset=utf-8\r\n"
             "Cache-Control: no-store\r\n"
             "Referrer-Policy: no-referrer\r\n"
             "X-Content-Type-Options: nosniff\r\n"
             "Content-Security-Policy: default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
             "frame-ancestors 'none'\r\n"
             "Content-Length: {}\r\n"
             "Connection: close\r\n"
             "\r\n",
             body.size()) +
         body;
}

Result<std::string> wait_for_oauth_callback(LoopbackListener listener, const std::string& expected_state,
                                            const CallbackLimits& limits) {
  // Non-blocking, so accept returns at once; between polls 100 ms apart the loop checks the
  // deadline and the cancel flag, which may be null.
  TRY(listener.set_nonblocking());
  auto deadline = std::chrono::steady_clock::now() + limits.wait;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("Google sign-in timed out. Try again.");
    if (limits.cancelled && limits.cancelled->load()) return fail("Google sign-in was cancelled.");
    std::optional<Socket> accepted = TRY(listener.accept());
    if (!accepted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    Socket connection = std::move(*accepted);
    // io_timeout bounds both the socket read and read_first_line's own deadline.
    TRY(set_read_timeout(connection, limits.io_timeout));
    std::string bytes =
        TRY(read_first_line(connection, kRequestLimit, std::chrono::steady_clock::now() + limits.io_timeout));
    std::size_t bad = 0;
    // Invalid UTF-8 ends the whole wait with an error, not just this connection; bad is the offset
    // of the first invalid byte.
    if (!is_valid_utf8(bytes, &bad)) return fail(fmt::format("invalid utf-8 sequence from index {}", bad));
    ParsedUrl url = TRY(parse_url("http://127.0.0.1" + std::string(request_target(bytes))));
    if (url.path != kCallbackPath) continue;  // closed unanswered

    // The first request on the callback path ends the wait with its result, success or not, after
    // the browser is shown the matching page.
    Callback callback = judge_callback(url.query, expected_state);
    if (auto set = set_write_timeout(connection, limits.io_timeout); !set) return std::unexpected(set.error());
    write_all(connection, oauth_result_response(callback.page));  // a failed write changes nothing
    return std::move(callback.result);
  }
}

Status sign_in_with_google(AppContext& app) {
  // The platform's Google settings and browser are used when set; otherwise the built-in ones are
  // used.
  const GoogleSignInSettings& google =
      app.platform.google_sign_in ? *app.platform.google_sign_in : built_in_google_sign_in();
  // Reading the installation id takes and releases the workspace lock, so no lock is held while
  // the browser and the service are waited on.
  std::string installation = TRY(installation_id(app));
  if (google.client_id.empty()) return fail("Google sign-in is not configured in this build.");
  LoopbackListener listener = TRY(LoopbackListener::bind());
  std::uint16_t port = TRY(listener.port());
  std::string redirect_uri = redirect_uri_for(port);
  PkceValues pkce = new_pkce_values();
  std::string url =
      TRY(authorization_url(google.authorization_endpoint, google.client_id, redirect_uri, pkce.challenge, pkce.state));
  Browser& browser = app.platform.browser ? *app.platform.browser : system_browser();
  TRY(browser.open_url(url));

  // The promise and the listener sit behind shared pointers that the posted task captures by
  // value. Every exit of the task, exceptions included, sets the promise, so future.get() returns
  // a Result.
  auto waited = std::make_shared<std::promise<Result<std::string>>>();
  auto future = waited->get_future();
  CallbackLimits limits{google.wait, google.io_timeout, app.platform.closing};
  auto shared_listener = std::make_shared<LoopbackListener>(std::move(listener));
  app.platform.blocking.post([waited, shared_listener, state = pkce.state, limits] {
    try {
      waited->set_value(wait_for_oauth_callback(std::move(*shared_listener), state, limits));
    } catch (const std::exception& e) {
      waited->set_value(fail(e.what()));
    } catch (...) {
      waited->set_value(fail("The Google sign-in wait did not complete."));
    }
  });
  std::string code = TRY(future.get());

  json body = {{"code", code},
               {"codeVerifier", pkce.verifier},
               {"redirectUri", redirect_uri},
               {"clientId", google.client_id},
               {"device", device_info(installation, app.config.version)}};
  // No token is sent for the exchange; the reply then goes through the same completion as a
  // password sign-in.
  ServiceReply reply =
      TRY(call_crm_service(crm_service_settings(app.platform), body, kGoogleExchangePath, std::nullopt));
  return finish_sign_in(app, reply);
}

Result<json> command_google_login(AppContext& app, const Args&) {
  TRY(sign_in_with_google(app));
  return json(nullptr);
}

}  // namespace velmar
