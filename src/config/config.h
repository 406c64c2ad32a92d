// The built-in configuration: fixed when the program is built.
#pragma once

#include <optional>
#include <string>

namespace velmar {

struct UpdaterConfig {
  std::string endpoint;
  std::string pubkey;
};

struct AppConfig {
  std::string version;
  // https origin of the CRM service; empty when built without one.
  std::string crm_service_origin;
  // The "updater" section; its presence alone enables updates.
  std::optional<UpdaterConfig> updater;
};

// The configuration this program was built with.
AppConfig built_in_config();

}  // namespace velmar
