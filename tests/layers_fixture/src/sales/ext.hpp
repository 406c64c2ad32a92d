#pragma once
#include <sqlite3ext.h>
