// Google sign-in's side of the OAuth 2.0 authorization-code flow of an
// installed application with PKCE (S256): the consent page's address, the
// one-time listener on 127.0.0.1 that the system browser comes back to, the
// decision on what it brought, and the page the browser then shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/loopback.h"

namespace velmar {

struct GoogleSignInSettings {
  std::string client_id;                       // public: an installed application's id
  std::string authorization_endpoint;          // https://.../o/oauth2/v2/auth
  std::chrono::milliseconds wait{180000};      // for the browser's callback
  std::chrono::milliseconds io_timeout{3000};  // per callback connection
};

// The build's own settings.
const GoogleSignInSettings& built_in_google_sign_in();

struct PkceValues {
  std::string verifier;   // two random UUIDs joined: 72 characters
  std::string challenge;  // base64url(SHA-256(verifier)), unpadded: 43 characters
  std::string state;      // a third random UUID
};
PkceValues new_pkce_values();

std::string redirect_uri_for(std::uint16_t port);

// The endpoint followed by "?" and the query in its fixed order, every name
// and value form-urlencoded. Fails with the URL parser's text when the
// endpoint is not a URL.
Result<std::string> authorization_url(std::string_view endpoint, std::string_view client_id,
                                      std::string_view redirect_uri, std::string_view challenge,
                                      std::string_view state);

enum class OAuthPage { received, cancelled, error };

// The result page shown in the browser, and the whole HTTP response
// carrying it.
std::string oauth_result_page(OAuthPage page);
std::string oauth_result_response(OAuthPage page);

struct CallbackLimits {
  std::chrono::milliseconds wait{180000};
  std::chrono::milliseconds io_timeout{3000};
  const std::atomic<bool>* cancelled = nullptr;  // ends the wait when set
};

// Waits for the browser's request to "/oauth/callback" on `listener`, answers
// it with a result page and returns the authorization code, or the text of
// why the sign-in did not complete. Requests for other paths are closed
// unanswered. Blocking; the listener is closed when it returns.
Result<std::string> wait_for_oauth_callback(LoopbackListener listener, const std::string& expected_state,
                                            const CallbackLimits& limits = {});

}  // namespace velmar
