/*
 * Turns the update endpoint's answer into either a newer release, no release, or a failure text,
 * and fills the placeholders of the endpoint address. read_manifest checks the HTTP status first,
 * then every manifest member, and only then compares versions. An announced version at or below
 * the running one counts as no update, before the package address or signature are examined. The
 * signature is handed on already base64-decoded.
 */
#include "platform/update_manifest.h"

#include <fmt/format.h>

#include "base/json.h"
#include "platform/crypto.h"
#include "platform/semver.h"

namespace velmar {
namespace {

constexpr const char* kInvalid = "The update manifest is invalid.";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching again from just past the inserted text means a replacement that itself contains
  // `from` is not replaced again.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// A member that must be a string, or one that may also be absent or null.
std::optional<std::string> text_member(const json& object, const char* key, bool required, bool& ok) {
  // `ok` is only ever cleared, never set, so one flag can collect the results of several calls and
  // be tested once afterwards.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) ok = false;
    return std::nullopt;
  }
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

Result<std::optional<UpdateRelease>> read_manifest(long status, std::string_view body,
                                                   std::string_view current_version) {
  // 204 is the endpoint's "nothing for you" answer, so it is an empty result, not a failure.
  if (status == 204) return std::optional<UpdateRelease>();
  if (status != 200) return fail(fmt::format("The update server answered with HTTP status {}.", status));
  json manifest = parse_within_depth(body);
  if (!manifest.is_object()) return fail(kInvalid);
  bool ok = true;
  auto version = text_member(manifest, "version", true, ok);
  auto notes = text_member(manifest, "notes", false, ok);
  auto date = text_member(manifest, "date", false, ok);
  auto url = text_member(manifest, "url", true, ok);
  auto signature = text_member(manifest, "signature", true, ok);
  // After this test, every required member is present, so `*version`, `*url` and `*signature`
  // below hold values.
  if (!ok) return fail(kInvalid);
  auto announced = parse_semver(*version);
  if (!announced) return fail(kInvalid);
  auto current = parse_semver(current_version);
  if (!current) return fail(fmt::format("The running version {} is not a semantic version.", current_version));
  // Equal versions also mean no update: running 1.4.0 with a manifest of 1.4.0 compares to 0 and
  // returns none.
  if (compare_semver(*announced, *current) <= 0) return std::optional<UpdateRelease>();
  // A prefix test: rfind at position 0 matches only at the start.
  if (url->rfind("https://", 0) != 0) return fail("The update package address must use https.");
  auto signature_file = base64_decode(*signature);
  if (!signature_file) return fail(kInvalid);
  return std::optional<UpdateRelease>(
      UpdateRelease{*version, notes.value_or(""), date.value_or(""), *url, std::move(*signature_file)});
}

}  // namespace velmar
