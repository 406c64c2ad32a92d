// The application harness with the CRM service client pointed at a test
// server and a browser that tests script.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/crm_service.h"
#include "account/session.h"
#include "app/commands_google_sign_in.h"
#include "app/dispatcher.h"
#include "app_harness.h"
#include "platform/browser.h"
#include "platform/dialogs.h"
#include "platform/platform.h"

namespace velmar::testing {

class ScriptedBrowser final : public Browser {
 public:
  std::function<void(const std::string&)> on_open;  // runs on its own thread
  Status open_url(const std::string& url) override;
  ~ScriptedBrowser() override;

 private:
  std::vector<std::thread> threads_;
};

class InProcessApp {
 public:
  // `origin` empty: a build without a service.
  explicit InProcessApp(const std::string& origin);
  // Runs a command and waits for its reply.
  Reply invoke(const std::string& name, const json& args = json::object());
  // Saves `account` as a successful sign-in would.
  void sign_in(const Account& account);
  std::optional<Account> saved_account();
  std::optional<std::string> setting(const std::string& key);
  WorkspaceLock& lock() { return harness_->lock(); }
  std::filesystem::path data_dir() const { return harness_->data_dir(); }

  // Declared before the harness: its pools finish with them still alive.
  CrmServiceSettings crm;
  GoogleSignInSettings google;
  ScriptedBrowser browser;

 private:
  std::unique_ptr<AppHarness> harness_;
};

Account test_account(std::string workspace, std::string user, std::string role = "administrator");

}  // namespace velmar::testing
