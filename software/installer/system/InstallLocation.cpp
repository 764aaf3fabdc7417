#include "system/InstallLocation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/UserDirs.h"

std::filesystem::path GetBrowserInstallDir() {
  return platform::fs::UserDataDir() / "Zelvon Software" / "Zelnav";
}

std::filesystem::path GetBrowserExePath() {
  return GetBrowserInstallDir() / "Zelvon.exe";
}

bool BrowserExeExists() {
  std::error_code ignored;  // a failed test counts as "not installed" here
  return BrowserExeExists(ignored);
}

bool BrowserExeExists(std::error_code& error) {
  struct stat info {};
  if (stat(GetBrowserExePath().c_str(), &info) == 0)
    return true;
  if (errno != ENOENT && errno != ENOTDIR)
    error = {errno, std::system_category()};
  return false;
}
