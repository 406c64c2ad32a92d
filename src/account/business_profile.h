// The workspace's business profile: its four members read from the page's
// value and checked, and the text it is kept as.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace velmar {

struct BusinessProfile {
  std::string name, phone, address, logo;  // trimmed
};

// The trimmed text of `member`: "Invalid {member}." when it is missing or not
// a text (or `profile` is not an object), "{member} is too long." when the
// trimmed text has more than `max_bytes` bytes.
Result<std::string> read_profile_text(const json& profile, std::string_view member, std::size_t max_bytes);

// All four members checked in order, stopping at the first failure.
Result<BusinessProfile> read_business_profile(const json& profile);

// Compact JSON, members in ascending key order.
std::string saved_profile_text(const BusinessProfile& profile);

}  // namespace velmar
