#include "db/sqlite.h"
#include "db/../app/dispatcher.h"
