#include "system/Uninstall.h"

#include <system_error>

#include "platform/proc/Processes.h"
#include "platform/shell/MimeApps.h"
#include "system/BrowserIcons.h"
#include "system/InstallLocation.h"
#include "system/Shortcuts.h"

std::filesystem::path GetUninstallerPath() {
  return GetBrowserInstallDir() / "Uninstall Zelvon.exe";
}

std::vector<std::string> BuildUninstallerArguments(const std::filesystem::path& uninstaller,
                                                   bool silent) {
  std::vector<std::string> argv = {uninstaller.string(), "/currentuser"};
  if (silent)
    argv.push_back("/S");
  return argv;
}

bool RunUninstaller(bool silent) {
  const std::filesystem::path uninstaller = GetUninstallerPath();
  std::error_code error;
  if (!std::filesystem::exists(uninstaller, error) || error)
    return false;
  // Inherits the installer's environment and current folder (empty working folder).
  return !platform::proc::RunAndWaitForProcessTree(BuildUninstallerArguments(uninstaller, silent),
                                                   platform::proc::SpawnOptions{});
}

bool RemoveBrowserIntegration() {
  std::error_code error;
  if (BrowserExeExists(error) || error)
    return true;
  bool removed = RemoveStartShortcuts();
  removed = RemoveBrowserIcons() && removed;
  return platform::shell::ForgetApplication(kBrowserShortcutName) && removed;
}
