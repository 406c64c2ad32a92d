// Shared fixtures of the native tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velmar::testing {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);

}  // namespace velmar::testing

// Asserts that a Result holds a value and yields it.
#define ASSERT_OK_AND_GET(lhs, expr)                                            \
  auto lhs##_result_ = (expr);                                                  \
  ASSERT_TRUE(lhs##_result_.has_value()) << lhs##_result_.error().text;        \
  auto lhs = std::move(*lhs##_result_)
