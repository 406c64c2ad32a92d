// The release manifest that the update endpoint serves, and the endpoint
// address itself.
//
// The endpoint answers a GET of the filled-in endpoint address:
// - 204 No Content: no release for this target, architecture and version;
// - 200 with a JSON object: {"version": semantic version, "notes": text or
//   null, "date": text or null, "url": https address of the package,
//   "signature": standard base64 of the package's minisign signature file}.
//   A version that is not above the running one also means no update.
// Any other status is a failure of the check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar {

struct UpdateRelease {
  std::string version;    // as the manifest wrote it
  std::string notes;      // empty when none
  std::string date;       // empty when none
  std::string url;        // https
  std::string signature;  // the minisign signature file's text
};

// `endpoint` with every "{{target}}", "{{arch}}" and "{{current_version}}"
// replaced.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// The release that an answer of the endpoint announces, none when there is no
// release newer than `current_version`, or a failure text.
Result<std::optional<UpdateRelease>> read_manifest(long status, std::string_view body,
                                                   std::string_view current_version);

}  // namespace velmar
