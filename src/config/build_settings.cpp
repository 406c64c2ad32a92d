/*
 * Gathers the build's compile-time values into one constant object, shared by reference.
 */
#include "config/build_settings.h"

namespace velmar {

const BuildSettings& build_settings() {
  static constexpr BuildSettings settings{VELMAR_CRM_SERVICE_ORIGIN, VELMAR_UPDATE_ENDPOINT, VELMAR_UPDATE_PUBKEY,
                                          VELMAR_GOOGLE_CLIENT_ID, VELMAR_GOOGLE_AUTH_ENDPOINT};
  return settings;
}

}  // namespace velmar
