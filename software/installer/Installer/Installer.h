#pragma once

#include <string>
#include <vector>

#include "Installer/SingleInstance.h"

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
