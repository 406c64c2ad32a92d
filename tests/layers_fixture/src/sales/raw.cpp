#include "db/sqlite.h"
#include <sqlite3.h>
