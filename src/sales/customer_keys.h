// The keys that the duplicate rules of customers look up, kept for each
// workspace file between commands: contact e-mail and phone (as nocase_key
// gives them), contact phone digits, and company name (nocase_key). Only a
// 64-bit hash of each key is kept, with the id of its row. A lookup takes the
// ids under a key's hash, and the rows this connection changed, and its SQL
// reads only those rows: the answer stays SQL's, and a hash shared by other
// keys only costs a row read.
//
// The table follows the file's history (db/history.h): before each use it
// reads the rows changed since it was last brought up to date, or all of
// them when the history does not reach back that far. Rows whose key changed
// keep their old entry too, which costs a row read until the next full read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmar::db {
class Db;
}

namespace velmar::sales {

enum class KeyColumn { contact_email, contact_phone, contact_digits, company_name };

struct KeyLookup {
  KeyColumn column;
  std::string_view key;  // the nocase_key of the value, or the digits
};

// The ids of the rows that may match any of `lookups` (all of one table:
// contacts, or companies), in ascending order without repeats, for the rows as
// the caller's open transaction sees them; none when the connection's history
// cannot tell what changed (db/history.h: history_since), or a lookup's key
// is of an empty value: the caller then reads every row.
Result<std::optional<std::vector<std::int64_t>>> key_candidates(db::Db& db, std::span<const KeyLookup> lookups);

}  // namespace velmar::sales
