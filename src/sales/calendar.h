// Today's local calendar date, as the records store it.
#pragma once

#include <string>

namespace velmar::sales {

// The local date now, written with strftime `format` ("%Y-%m-%d" for record
// dates, "%Y%m%d" in file names).
std::string local_today(const char* format = "%Y-%m-%d");

}  // namespace velmar::sales
