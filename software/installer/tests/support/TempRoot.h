#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// A test's own folder below the temporary folder, named `prefix`, the process id and the
// running test's name, made empty when created and removed when destroyed. Tests that act as a
// second account reach into it, so it keeps the temporary folder's default permissions.
class TempRoot {
 public:
  explicit TempRoot(const std::string& prefix);
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  ~TempRoot();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
