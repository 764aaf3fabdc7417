#include "system/ShellLaunch.h"

#include <unistd.h>

#include <cerrno>

#include "platform/proc/Spawn.h"
#include "system/CommandLine.h"
#include "system/InstallLocation.h"
#include "system/WindowsCategory.h"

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
