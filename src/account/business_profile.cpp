/*
 * Reads a business profile from JSON, trimming and size-bounding each text member and requiring a
 * non-empty name, then writes the accepted profile back as compact JSON.
 */
#include "account/business_profile.h"

#include <fmt/format.h>

#include "base/text.h"

namespace velmar {

Result<std::string> read_profile_text(const json& profile, std::string_view member, std::size_t max_bytes) {
  const json* value = nullptr;
  if (profile.is_object()) {
    auto it = profile.find(std::string(member));
    if (it != profile.end()) value = &*it;
  }
  // A non-object profile, a missing member and a non-string value all give the same "Invalid
  // <member>." error.
  if (!value || !value->is_string()) return fail(fmt::format("Invalid {}.", member));
  std::string text(trim_white_space(value->get_ref<const std::string&>()));
  // The limit is in bytes and applies after trimming.
  if (text.size() > max_bytes) return fail(fmt::format("{} is too long.", member));
  return text;
}

Result<BusinessProfile> read_business_profile(const json& profile) {
  BusinessProfile out;
  out.name = TRY(read_profile_text(profile, "name", 160));
  if (out.name.empty()) return fail("Enter a business name.");
  out.phone = TRY(read_profile_text(profile, "phone", 40));
  out.address = TRY(read_profile_text(profile, "address", 500));
  out.logo = TRY(read_profile_text(profile, "logo", 2'800'000));
  bool image = out.logo.starts_with("data:image/png;base64,") || out.logo.starts_with("data:image/jpeg;base64,") ||
               out.logo.starts_with("data:image/webp;base64,");
  // An empty logo is allowed; a non-empty one needs one of the three prefixes, and the base64 body
  // after it is not checked.
  if (!out.logo.empty() && !image) return fail("Choose a PNG, JPG or WebP logo.");
  return out;
}

std::string saved_profile_text(const BusinessProfile& p) {
  return dump_compact(json{{"address", p.address}, {"logo", p.logo}, {"name", p.name}, {"phone", p.phone}});
}

}  // namespace velmar
