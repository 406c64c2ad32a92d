#include "db/sqlite.h"
#include "db/fine.h"
#include "db/../app/dispatcher.h"
