// CSV import: the records that the interface read from a file, saved in one
// transaction through the same handlers as the forms. Import only creates.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace velmar::db {
class Db;
}

namespace velmar::sales {

inline constexpr std::size_t kMaxImportRecords = 10000;

// Saves every record of `records` (a JSON array) as a new lead, contact or
// company; the first failure rolls the whole import back. Returns the count.
Result<std::int64_t> import_csv_records(db::Db& db, std::string_view kind, const json& records);

}  // namespace velmar::sales
