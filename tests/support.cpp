#include "support.h"

#include <fstream>
#include <sstream>

#include "platform/crypto.h"

namespace velmar::testing {

TempDir::TempDir() {
  path_ = std::filesystem::temp_directory_path() / ("velmar-test-" + uuid_v4());
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace velmar::testing
