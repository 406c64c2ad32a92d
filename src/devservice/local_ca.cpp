/*
 * Creates a local certificate authority and a server certificate by running the openssl
 * command-line tool as child processes. run_tool starts one tool, appends its output to a per-tool
 * log in the target folder and waits for it to finish. ensure_local_certificates returns early
 * when all three expected files already exist. Otherwise it writes an openssl configuration and
 * runs three steps in order: a self-signed authority, then a server key with a signing request,
 * then the server certificate signed by the authority. Each step needs the files made by the one
 * before it.
 */
#include "devservice/local_ca.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/files.h"

extern char** environ;

namespace velmar::devservice {
namespace {

// The [ca_ext] and [server_ext] sections are picked by name through -extensions, and the CN in
// [dn] is replaced by the -subj given to each request.
constexpr std::string_view kConfig =
    "[req]\n"
    "distinguished_name = dn\n"
    "prompt = no\n"
    "[dn]\n"
    "CN = unused\n"
    "[ca_ext]\n"
    "basicConstraints = critical,CA:TRUE\n"
    "keyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[server_ext]\n"
    "basicConstraints = critical,CA:FALSE\n"
    "keyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = IP:127.0.0.1,DNS:localhost\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n";

}  // namespace

// argv points into `args`, which is taken by value so that its strings stay alive and writable
// until the spawn returns.
Status run_tool(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = (dir / (args[0] + ".log")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The log is opened for appending, so output from repeated runs accumulates in one file; stderr
  // is then pointed at the same descriptor.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(fmt::format("Cannot start {}: {}", args[0], os_error_text(rc)));
  int status = 0;
  // Retries the wait only when a signal interrupted it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(fmt::format("{} {} failed; see {}", args[0], args[1], log));
  return {};
}

Result<LocalCertificates> ensure_local_certificates(const std::filesystem::path& dir, std::string_view ca_name) {
  TRY(ensure_private_dir(dir));
  LocalCertificates out{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  // Only the three returned files are checked, so the authority's own key is not needed for reuse.
  if (std::filesystem::exists(out.ca) && std::filesystem::exists(out.certificate) && std::filesystem::exists(out.key))
    return out;

  std::filesystem::path config = dir / "openssl.cnf";
  {
    std::ofstream file(config, std::ios::binary | std::ios::trunc);
    file << kConfig;
    if (!file) return fail(fmt::format("Cannot write {}", config.string()));
  }
  // The folder is private; the key files are tightened to 0600 below as well.
  std::string d = dir.string() + "/";
  TRY(run_tool(dir, {"openssl",
                     "req",
                     "-x509",
                     "-config",
                     d + "openssl.cnf",
                     "-extensions",
                     "ca_ext",
                     "-newkey",
                     "ec",
                     "-pkeyopt",
                     "ec_paramgen_curve:prime256v1",
                     "-nodes",
                     "-keyout",
                     d + "ca.key",
                     "-out",
                     d + "ca.pem",
                     "-days",
                     "3650",
                     "-subj",
                     "/CN=" + std::string(ca_name)}));
  TRY(run_tool(dir, {"openssl", "req", "-new", "-config", d + "openssl.cnf", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "server.key", "-out", d + "server.csr",
                     "-subj", "/CN=127.0.0.1"}));
  // The serial is 0x followed by the first 30 hex digits of a hash of a fresh random UUID, which
  // gives 120 bits that differ on each issuing.
  TRY(run_tool(dir, {"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                     "-set_serial", "0x" + sha256_hex(uuid_v4()).substr(0, 30), "-days", "825", "-extfile",
                     d + "openssl.cnf", "-extensions", "server_ext", "-out", d + "server.pem"}));
  // Both private keys are set to 0600 only after all three steps succeed; an earlier failure
  // returns before this point.
  for (const char* key : {"ca.key", "server.key"}) ::chmod((dir / key).c_str(), 0600);
  std::error_code ec;
  // The signing request is needed only by the x509 step, and a failed removal is ignored through
  // the error code.
  std::filesystem::remove(dir / "server.csr", ec);
  return out;
}

}  // namespace velmar::devservice
