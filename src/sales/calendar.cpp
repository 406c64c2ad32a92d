/*
 * Formats the current local date with strftime; a result that does not fit the 64-byte buffer
 * comes back empty.
 */
#include "sales/calendar.h"

#include <ctime>

namespace velmar::sales {

std::string local_today(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace velmar::sales
