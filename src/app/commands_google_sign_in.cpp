#include "app/commands_google_sign_in.h"

#include <future>
#include <memory>

#include "account/crm_service.h"
#include "app/commands.h"
#include "app/commands_sign_in.h"
#include "platform/browser.h"
#include "platform/platform.h"
#include "platform/thread_pool.h"

namespace velmar {

Status sign_in_with_google(AppContext& app) {
  const GoogleSignInSettings& google =
      app.platform.google_sign_in ? *app.platform.google_sign_in : built_in_google_sign_in();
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
  ServiceReply reply =
      TRY(call_crm_service(crm_service_settings(app.platform), body, kGoogleExchangePath, std::nullopt));
  return finish_sign_in(app, reply);
}

Result<json> command_google_login(AppContext& app, const Args&) {
  TRY(sign_in_with_google(app));
  return json(nullptr);
}

}  // namespace velmar
