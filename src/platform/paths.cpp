/*
 * Locates the per-user data folder from the environment and reads the machine id from the first of
 * two fixed files that holds one.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/text.h"

namespace velmar {

Result<std::filesystem::path> default_data_dir() {
  namespace fs = std::filesystem;
  // An unset, empty or relative XDG_DATA_HOME is ignored and HOME decides instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("The application data folder could not be found: HOME is not set.");
  if (!fs::path(home).is_absolute())
    return fail("The application data folder could not be found: HOME is not an absolute path.");
  return fs::path(home) / ".local" / "share" / kAppIdentifier;
}

namespace {
std::optional<std::string> read_id_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text(trim_white_space(buffer.str()));
  // A file that is empty after trimming, or reads "uninitialized", counts as having no id, so the
  // second file is tried.
  if (text.empty() || text == "uninitialized") return std::nullopt;
  return text;
}
}  // namespace

std::optional<std::string> read_machine_id() {
  if (auto id = read_id_file("/etc/machine-id")) return id;
  return read_id_file("/var/lib/dbus/machine-id");
}

}  // namespace velmar
