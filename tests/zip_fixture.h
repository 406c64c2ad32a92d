// Test-only: builds ZIP archives in memory with libzip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmar::testing {

struct ZipItem {
  std::string name;
  std::string bytes;
  std::uint32_t unix_mode = 0100755;  // a regular, executable file
};

std::string make_zip(const std::vector<ZipItem>& items);

}  // namespace velmar::testing
