// included inside a table
#include "../app/app.h"
