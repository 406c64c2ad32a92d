#pragma once
#include <sqlite3.h>
#include "platform/files.h"
