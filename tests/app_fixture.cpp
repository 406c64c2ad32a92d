/*
 * Builds an in-process application for tests. InProcessApp copies the built-in configuration with
 * the CRM service origin replaced and starts an AppHarness on it. It then points the platform's
 * CRM service, sign-in and browser hooks at its own public members. Its helpers take the workspace
 * lock, work on the locked state and turn any error into std::runtime_error so that a test fails
 * with the error's text. ScriptedBrowser runs each on_open callback on a thread of its own and
 * joins all of these threads when it is destroyed.
 */
#include "app_fixture.h"

#include <stdexcept>

#include "fake_service.h"

namespace velmar::testing {

Status ScriptedBrowser::open_url(const std::string& url) {
  // A thread starts only when on_open is set; without a callback the call just succeeds. The url
  // is captured by value because the caller's string may be gone by the time the thread runs.
  if (on_open) threads_.emplace_back([this, url] { on_open(url); });
  return {};
}

ScriptedBrowser::~ScriptedBrowser() {
  // Each thread uses this object's on_open, so every thread is joined here before the browser goes
  // away.
  for (auto& t : threads_) t.join();
}

InProcessApp::InProcessApp(const std::string& origin) {
  AppConfig config = built_in_config();
  config.crm_service_origin = origin;
  harness_ = std::make_unique<AppHarness>(config);
  crm.base_url = origin;
  crm.trusted_roots = test_pki().trusted_pem;
  crm.timeout = std::chrono::seconds(5);
  google.client_id = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
  google.authorization_endpoint = "https://accounts.example.test/o/oauth2/v2/auth";
  google.wait = std::chrono::seconds(10);
  // The platform keeps raw pointers to these members, which is why they are declared before
  // harness_ and outlive its pools.
  Platform& platform = harness_->app().platform;
  platform.crm_service = &crm;
  platform.google_sign_in = &google;
  platform.browser = &browser;
}

Reply InProcessApp::invoke(const std::string& name, const json& args) { return harness_->call(name, args); }

void InProcessApp::sign_in(const Account& account) {
  // lock_workspace reports failure as a value rather than throwing, so each helper checks it and
  // throws with the error text itself.
  auto state = lock_workspace(lock());
  if (!state) throw std::runtime_error(state.error().text);
  if (auto done = complete_sign_in(**state, account); !done) throw std::runtime_error(done.error().text);
}

std::optional<Account> InProcessApp::saved_account() {
  auto state = lock_workspace(lock());
  if (!state) throw std::runtime_error(state.error().text);
  auto saved = restore_saved_session(**state);
  if (!saved) throw std::runtime_error(saved.error().text);
  return *saved;
}

std::optional<std::string> InProcessApp::setting(const std::string& key) {
  auto state = lock_workspace(lock());
  if (!state) throw std::runtime_error(state.error().text);
  // The settings table is keyed by k; the optional result is passed through as is.
  auto value = (*state)->store.query_optional_text("SELECT v FROM settings WHERE k=?", {key});
  if (!value) throw std::runtime_error(value.error().text);
  return *value;
}

Account test_account(std::string workspace, std::string user, std::string role) {
  // The token is derived from the user, so test_account("ws-1", "u-1") carries "token-u-1".
  std::string token = "token-" + user;
  return Account{std::move(workspace), std::move(user), std::move(token), "Ann Perera",
                 "ann@example.com",    std::nullopt,    std::move(role)};
}

}  // namespace velmar::testing
