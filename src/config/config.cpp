/*
 * Turns the build settings into the program's configuration.
 */
#include "config/config.h"

#include "config/build_settings.h"

namespace velmar {

AppConfig built_in_config() {
  AppConfig config;
  config.version = VELMAR_VERSION;
  const BuildSettings& build = build_settings();
  config.crm_service_origin = std::string(build.crm_service_origin);
  std::string endpoint(build.update_endpoint);
  // An empty endpoint leaves `updater` unset, which turns updates off.
  if (!endpoint.empty()) config.updater = UpdaterConfig{endpoint, std::string(build.update_pubkey)};
  return config;
}

}  // namespace velmar
