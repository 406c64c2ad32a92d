// Includes the SQLite header through a macro that names it in angle brackets.
#define SQLITE_HEADER <sqlite3.h>
#include SQLITE_HEADER
