#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace faults {

// The account that runs the installer where root's powers would hide a fault (permission bits
// do not hold for root): "nobody" when the tests run as root, else the tests' own account.
constexpr uid_t kOrdinaryUid = 65534;

inline void GiveTo(const std::filesystem::path& path, uid_t uid) {
  namespace fs = std::filesystem;
  if (lchown(path.c_str(), uid, uid) != 0)
    return;
  if (!fs::is_directory(fs::symlink_status(path)))
    return;
  for (const auto& entry : fs::recursive_directory_iterator(path))
    (void)!lchown(entry.path().c_str(), uid, uid);
}

// Gives `folders` (recursively) to the ordinary account and returns what goes in front of the
// installer to run it as that account ("setpriv ..."); nothing to do and "" when the tests do
// not run as root. The folders above them must let the account through.
inline std::string AsOrdinaryUser(const std::vector<std::filesystem::path>& folders) {
  if (geteuid() != 0)
    return "";
  for (const std::filesystem::path& folder : folders)
    GiveTo(folder, kOrdinaryUid);
  const std::string id = std::to_string(kOrdinaryUid);
  return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
}

}  // namespace faults
