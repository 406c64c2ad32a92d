#include "config/config.h"

namespace velmar {

AppConfig built_in_config() {
  AppConfig config;
  config.version = VELMAR_VERSION;
  config.crm_service_origin = VELMAR_CRM_SERVICE_ORIGIN;
  std::string endpoint = VELMAR_UPDATE_ENDPOINT;
  if (!endpoint.empty()) config.updater = UpdaterConfig{endpoint, VELMAR_UPDATE_PUBKEY};
  return config;
}

}  // namespace velmar
