#include "support/TempRoot.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace test_support {

namespace fs = std::filesystem;

TempRoot::TempRoot(const std::string& prefix) {
  std::string name = prefix + std::to_string(getpid());
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name += std::string("-") + info->name();
  path_ = fs::temp_directory_path() / name;
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempRoot::~TempRoot() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace test_support
