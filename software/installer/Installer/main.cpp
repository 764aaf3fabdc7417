#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Installer/EndProcess.h"
#include "Installer/Installer.h"

// Whatever happens, the exit code is 0. The application object owns every thread the run
// started: they are joined when it goes, before the process ends.
int main(int argc, char** argv) {
  try {
    CInstallerApp app;
    app.InitInstance(std::vector<std::string>(argv, argv + argc));
    app.ExitInstance();
  } catch (const std::exception& error) {
    std::cerr << "Installer: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "Installer: unexpected error\n";
  }
  EndProcess();
}
