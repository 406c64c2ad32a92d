// The workspace snapshot: every row of the nine record tables as one JSON
// object, the whole of what the interface shows.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace velmar::db {

class Db;

// Reads the nine record tables of a version-4 database into one object, one
// array per table, rows highest id first, keys in ascending order. NULL maps
// to null, integers to numbers, text to strings (valid UTF-8 required) and a
// column named "items" to the JSON its text parses to (nested at most
// kMaxJsonDepth levels, else it fails); REAL and BLOB fail with
// "Unexpected CRM column type". The first failure in reading order wins and
// nothing partial is returned. Runs inside one read transaction when the
// connection is in autocommit mode; writes nothing.
// Written straight from the rows as the compact JSON text of that object.
Result<std::string> workspace_snapshot_text(Db& db);

// The same snapshot as a JSON value.
Result<json> workspace_snapshot(Db& db);

// The snapshot's tables in reading order. The first seven exist from schema
// version 1 on, the last two from version 4.
inline constexpr std::array<std::string_view, 9> kSnapshotTables = {
    "contacts", "companies", "leads", "deals", "activities", "events", "quotes", "tickets", "ticket_updates"};

// Reads every row of `tables` and applies the snapshot's value rules without
// building the result: succeeds exactly when a snapshot of those tables
// would, and otherwise fails with the same first error. Runs inside one read
// transaction when the connection is in autocommit mode; writes nothing.
Status check_snapshot_values(Db& db, std::span<const std::string_view> tables = kSnapshotTables);

}  // namespace velmar::db
