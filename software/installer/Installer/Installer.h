#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Installer/SingleInstance.h"

// Start-up: one of four run modes, chosen once from the command line.
enum class RunMode { interactive_uninstall, silent_uninstall, silent_install, interactive_install };

// `arguments` is the command line without the program (the uninstall switches are looked for
// there, case-sensitively, as plain substrings); `command_line` is the whole of it, program
// included (the silent switch is looked for there).
RunMode ChooseRunMode(std::string_view arguments, std::string_view command_line);

// Whether the command line carries " /s " or " /silent " in any case, once tabs and line breaks
// count as blanks and the text is framed by one blank on each side.
bool IsSilentMode(std::string_view command_line);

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

  SingleInstanceGuard instance_lock_;  // the single-instance guard, held to the end
};

// The silent install: no window, no question, no retry. Returns when the install has finished
// or failed; errors are reported only.
void RunSilentInstall();
