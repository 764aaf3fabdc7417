#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace test_support {

// A desktop user of a test's own below `root`: a home, configuration, data and state folders,
// a private runtime folder and a temporary folder, so that a run touches nothing of whoever
// runs the tests. The data folder is apart from ~/.local/share so that tests can tell the
// fallback apart from it.
class IsolatedUser {
 public:
  explicit IsolatedUser(std::filesystem::path root);

  // Makes the folders afresh (an earlier home and temporary folder are removed).
  void Make() const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config() const { return home() / ".config"; }
  std::filesystem::path data() const { return home() / "data"; }
  std::filesystem::path state() const { return home() / ".local/state"; }
  std::filesystem::path runtime() const { return root_ / "run"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  // Where the installer puts the browser for this user.
  std::filesystem::path install_dir() const { return data() / "Zelvon Software/Zelnav"; }

  // HOME, the XDG folders and TMPDIR of this user.
  std::map<std::string, std::string> Environment() const;

 private:
  std::filesystem::path root_;
};

}  // namespace test_support
