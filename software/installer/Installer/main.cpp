#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Installer/Installer.h"

// Whatever happens, the exit code is 0.
int main(int argc, char** argv) {
  try {
    CInstallerApp app;
    app.InitInstance(std::vector<std::string>(argv, argv + argc));
    return app.ExitInstance();
  } catch (const std::exception& error) {
    std::cerr << "Installer: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "Installer: unexpected error\n";
  }
  return 0;
}
