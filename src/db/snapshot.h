// The workspace snapshot: every row of the nine record tables as one JSON
// object, the whole of what the interface shows.
#pragma once

#include "base/error.h"
#include "base/json.h"

namespace velmar::db {

class Db;

// Reads the nine record tables of a version-4 database into one object, one
// array per table, rows highest id first, keys in ascending order. NULL maps
// to null, integers to numbers, text to strings (valid UTF-8 required) and a
// column named "items" to the JSON its text parses to; REAL and BLOB fail with
// "Unexpected CRM column type". The first failure in reading order wins and
// nothing partial is returned. Runs inside one read transaction when the
// connection is in autocommit mode; writes nothing.
Result<json> workspace_snapshot(Db& db);

}  // namespace velmar::db
