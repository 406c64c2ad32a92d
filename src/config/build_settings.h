// The settings a build is made with (the CMake cache variables of the same
// names). Only build_settings.cpp is compiled with them, so that changing one
// (as `./dev run` does once the development service has made its keys)
// recompiles that file alone.
#pragma once

#include <string_view>

namespace velmar {

struct BuildSettings {
  std::string_view crm_service_origin;    // empty: a build without a CRM service
  std::string_view update_endpoint;       // empty: a build without updates
  std::string_view update_pubkey;         // base64 of the minisign public key file
  std::string_view google_client_id;      // an installed application's id
  std::string_view google_auth_endpoint;  // https://.../o/oauth2/v2/auth
};

const BuildSettings& build_settings();

}  // namespace velmar
