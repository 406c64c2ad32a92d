// Drives a crm-test-host child process for end-to-end tests: starts it on a
// data directory, reads its port, and sends requests with the token.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "support.h"

namespace velmar::testing {

class HostProcess {
 public:
  // Starts crm-test-host with --data-dir, --token and any `extra` arguments;
  // the machine id defaults to a fixed test value unless `extra` sets one.
  explicit HostProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra = {});
  ~HostProcess();  // kills the child

  int port() const { return port_; }
  int pid() const { return child_->pid(); }
  const std::string& token() const { return token_; }

  // POST /invoke: {"cmd": name, "args": args}; returns the whole answer
  // ({"ok": ...} or {"err": ...}).
  json invoke(const std::string& name, const json& args = json::object());
  // Any request; returns the HTTP status and the body.
  std::pair<int, std::string> request(const std::string& method, const std::string& path, const std::string& body,
                                      const std::vector<std::pair<std::string, std::string>>& headers);
  // POST with the token and a JSON body; the parsed answer.
  json post(const std::string& path, const json& body);

 private:
  std::unique_ptr<ListeningChild> child_;
  int port_ = 0;
  std::string token_ = "test-token";
};

// The input of the "change" command's "lead" action for a new lead of that
// name, with a new company and contact.
json new_lead_input(const std::string& name);

}  // namespace velmar::testing
