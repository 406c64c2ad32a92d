// The real command table in this process on a fresh data directory, with the
// CRM service client pointed at a test server and a browser that tests script.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/crm_service.h"
#include "account/session.h"
#include "desktop/google_sign_in.h"
#include "main/dispatcher.h"
#include "platform/browser.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "platform/recorded_update_process.h"
#include "platform/updater.h"
#include "platform/thread_pool.h"
#include "support.h"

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
  WorkspaceLock& lock() { return *lock_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }

  CrmServiceSettings crm;
  GoogleSignInSettings google;
  ScriptedBrowser browser;

 private:
  TempDir dir_;
  AppConfig config_;
  std::unique_ptr<WorkspaceLock> lock_;
  ThreadPool workers_{2};
  ThreadPool blocking_{2};
  ScriptedDialogs dialogs_;
  RecordedUpdateProcess update_process_;
  UpdateFacility updates_{update_process_};
  Platform platform_{blocking_, dialogs_, updates_};
  std::unique_ptr<AppContext> app_;
};

Account test_account(std::string workspace, std::string user, std::string role = "administrator");

}  // namespace velmar::testing
