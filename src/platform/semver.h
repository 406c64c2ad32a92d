// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their order,
// used to decide whether a release is newer than the running program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// Parses a version in the strict semantic-versioning grammar: numeric parts
// without leading zeros, non-empty identifiers of [0-9A-Za-z-], build
// metadata accepted and ignored. No surrounding blanks, no leading "v".
// None when `text` is not such a version.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` orders before, equal to or after `b`:
// numbers compare numerically, a pre-release orders below its release, and
// pre-release identifiers compare one by one (numeric ones numerically and
// below alphanumeric ones, which compare in ASCII order; a shorter list that
// is a prefix of the longer orders first). Build metadata plays no part.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace velmar
