/*
 * Launches the test host as a child process and talks to it over loopback HTTP. The constructor
 * builds the command line, hands it to ListeningChild with the expected "listening" line pattern
 * and SIGKILL, and takes the port from it. The child lives as long as the object. request sends
 * one GET or POST, post adds the bearer token and parses the JSON answer, and invoke wraps a
 * command name and its arguments in a call to /invoke.
 */
#include "host_client.h"

#include <httplib.h>
#include <signal.h>

#include <stdexcept>

namespace velmar::testing {

HostProcess::HostProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {CRM_TEST_HOST, "--data-dir", data_dir.string(), "--token", token_};
  bool has_machine = false;
  // The scan matches whole arguments, so the default pair is appended only when no element equals
  // "--machine-id".
  for (const auto& a : extra) has_machine |= a == "--machine-id";
  if (!has_machine) extra.insert(extra.end(), {"--machine-id", "test-machine"});
  args.insert(args.end(), extra.begin(), extra.end());
  child_ = std::make_unique<ListeningChild>(args, "listening http://127.0.0.1:%d", SIGKILL);
  port_ = child_->port();
}

HostProcess::~HostProcess() = default;

std::pair<int, std::string> HostProcess::request(const std::string& method, const std::string& path,
                                                 const std::string& body,
                                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(60, 0);
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  // Any method other than "GET" is sent as a POST with a JSON content type, so a body passed with
  // GET is dropped.
  httplib::Result res = method == "GET" ? client.Get(path, h) : client.Post(path, h, body, "application/json");
  // Only a transport failure throws; any HTTP status, 401 or 400 included, is handed back to the
  // caller.
  if (!res) throw std::runtime_error("request to crm-test-host failed");
  return {res->status, res->body};
}

json HostProcess::post(const std::string& path, const json& body) {
  auto [status, text] = request("POST", path, body.dump(), {{"Authorization", "Bearer " + token_}});
  // Parsing without exceptions lets a non-JSON body be reported with its HTTP status instead of a
  // parser error.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("crm-test-host answered " + std::to_string(status));
  return parsed;
}

json HostProcess::invoke(const std::string& name, const json& args) {
  return post("/invoke", json{{"cmd", name}, {"args", args}});
}

json new_lead_input(const std::string& name) {
  return {{"name", name},
          {"owner", "Sam"},
          {"status", "New"},
          {"company_name", "Acme"},
          {"email", "ann@acme.io"},
          {"phone", "555 0100"},
          {"source", "Web"},
          {"notes", ""},
          {"company", nullptr},
          {"contact", nullptr},
          {"link_existing_contact", false},
          {"follow_up", ""}};
}

}  // namespace velmar::testing
