#include "host_client.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace velmar::testing {

HostProcess::HostProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {CRM_TEST_HOST, "--data-dir", data_dir.string(), "--token", token_};
  bool has_machine = false;
  for (const auto& a : extra) has_machine |= a == "--machine-id";
  if (!has_machine) extra.insert(extra.end(), {"--machine-id", "test-machine"});
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start crm-test-host");
  FILE* stream = fdopen(out[0], "r");
  char line[256] = {};
  if (!fgets(line, sizeof line, stream) || std::sscanf(line, "listening http://127.0.0.1:%d", &port_) != 1) {
    fclose(stream);
    throw std::runtime_error("crm-test-host did not start");
  }
  fclose(stream);
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::pair<int, std::string> HostProcess::request(const std::string& method, const std::string& path,
                                                 const std::string& body,
                                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(60, 0);
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  httplib::Result res = method == "GET" ? client.Get(path, h) : client.Post(path, h, body, "application/json");
  if (!res) throw std::runtime_error("request to crm-test-host failed");
  return {res->status, res->body};
}

json HostProcess::post(const std::string& path, const json& body) {
  auto [status, text] = request("POST", path, body.dump(), {{"Authorization", "Bearer " + token_}});
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("crm-test-host answered " + std::to_string(status));
  return parsed;
}

json HostProcess::invoke(const std::string& name, const json& args) {
  return post("/invoke", json{{"cmd", name}, {"args", args}});
}

}  // namespace velmar::testing
