#include "system/ShellLaunch.h"

#include <unistd.h>

#include <cerrno>

#include "platform/proc/DesktopSession.h"
#include "platform/proc/Spawn.h"
#include "system/CommandLine.h"
#include "system/InstallLocation.h"
#include "system/WindowsCategory.h"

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
    if (options.as_user->uid == geteuid())
      options.as_user.reset();  // root's own session: started as any program of ours
  }
  // The program is argv[0] as it stands; only the argument text is split, as the browser would
  // split its command line, so no character of the path can add or drop an argument.
  std::vector<std::string> argv = {application.string()};
  for (std::string& argument : SplitCommandLine(arguments))
    argv.push_back(std::move(argument));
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
