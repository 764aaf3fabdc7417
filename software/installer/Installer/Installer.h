#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Start-up: one of four run modes, chosen once from the command line.
enum class RunMode { interactive_uninstall, silent_uninstall, silent_install, interactive_install };

// `arguments` is the command line without the program (the uninstall switches are looked for
// there, case-sensitively, as plain substrings); `command_line` is the whole of it, program
// included (the silent switch is looked for there).
RunMode ChooseRunMode(std::string_view arguments, std::string_view command_line);

// Whether the command line carries " /s " or " /silent " in any case, once tabs and line breaks
// count as blanks and the text is framed by one blank on each side.
bool IsSilentMode(std::string_view command_line);

// The per-user lock file that stands for the mutex "Zelvon installer": in $XDG_RUNTIME_DIR,
// else in the temporary folder with the user id in its name.
std::string SingleInstanceLockPath();

// Takes the single-instance lock (an exclusive flock held while the descriptor is open, never
// inherited by started programs). Returns the descriptor, or -1 with `error` set: EEXIST
// ("windows") when another installer holds it, else the error of opening the file.
int TakeSingleInstanceLock(std::error_code& error);

// The application object: InitInstance runs the chosen mode, ExitInstance releases what it
// took. The process always exits with 0.
class CInstallerApp {
 public:
  CInstallerApp() = default;
  CInstallerApp(const CInstallerApp&) = delete;
  CInstallerApp& operator=(const CInstallerApp&) = delete;
  ~CInstallerApp();

  // `argv` as main received it. True when a main window ran (the interactive install).
  bool InitInstance(const std::vector<std::string>& argv);
  int ExitInstance();

 private:
  bool EnsureSingleInstance();

  int instance_lock_ = -1;
};

// The silent install: no window, no question, no retry. Returns when the install has finished
// or failed; errors are reported only.
void RunSilentInstall();
