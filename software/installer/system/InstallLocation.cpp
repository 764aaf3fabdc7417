#include "system/InstallLocation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/UserDirs.h"
#include "platform/proc/Spawn.h"
#include "system/CommandLine.h"
#include "system/WindowsCategory.h"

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

std::string BuildLaunchCommandLine(const std::filesystem::path& application,
                                   const std::string& arguments) {
  std::string line = "\"" + application.string() + "\"";
  if (!arguments.empty())
    line += " " + arguments;
  return line;
}

bool LaunchAsShellUser(const std::filesystem::path& application,
                       const std::string& arguments,
                       std::error_code& error) {
  if (!platform::proc::HasGraphicalSession()) {
    error = WindowsError(ENXIO);
    return false;
  }
  platform::proc::SpawnOptions options;
  options.working_dir = application.parent_path();
  if (geteuid() == 0) {
    options.as_user = platform::proc::DesktopUser();
    if (!options.as_user) {
      error = WindowsError(ESRCH);
      return false;
    }
  }
  // The browser receives its arguments as it would split the command line itself.
  std::vector<std::string> argv = SplitCommandLine(BuildLaunchCommandLine(application, arguments));
  argv[0] = application.string();
  const std::error_code started = platform::proc::SpawnDetached(argv, options);
  if (started) {
    error = WindowsError(started.value());
    return false;
  }
  return true;
}

bool LaunchInstalledBrowser(const std::string& arguments, std::error_code& error) {
  if (!BrowserExeExists(error))
    return false;
  return LaunchAsShellUser(GetBrowserExePath(), arguments, error);
}
