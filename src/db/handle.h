// The SQLite connection under a Db, for the files of db that reach the C API
// beyond Db and Statement (the online backup, SQL functions) and for the
// benchmarks that time bare C API calls as a floor. The layers above db work
// through Db and Statement and never see a handle.
#pragma once

#include "db/sqlite.h"

namespace velmar::db {

sqlite3* handle(const Db& db);

}  // namespace velmar::db
