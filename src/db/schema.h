// The four schema scripts of the workspace database, byte for byte: CR LF
// line ends in the first, LF in the three migrations. SQLite keeps every
// CREATE text as written, and backup validation compares those kept texts
// with a reference built from these same scripts, so one changed byte makes
// every existing backup fail validation. Never edit them.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmar::db {

extern const std::string_view kSchemaV1;
extern const std::string_view kMigrateToV2;
extern const std::string_view kMigrateToV3;
extern const std::string_view kMigrateToV4;

inline constexpr std::int64_t kSchemaVersion = 4;
inline constexpr std::int64_t kApplicationId = 1447841106;  // "VLMR"

// The migration that brings a database from `version` to `version + 1`
// (version 1, 2 or 3); empty for any other value.
std::string_view migration_from(std::int64_t version);

}  // namespace velmar::db
