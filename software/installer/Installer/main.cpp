#include <signal.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Installer/EndProcess.h"
#include "Installer/Installer.h"

namespace {

void IgnoreSignal(int) {}

// A write to a closed pipe or terminal (`Installer /s 2>&1 | head -c1`) fails with EPIPE, which
// the install never needs to hear about, instead of ending the process. Handled rather than
// ignored: exec gives a handled signal its default back, so the programs we start get the usual
// SIGPIPE.
void SurviveClosedOutput() {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

// Whatever happens, the exit code is 0. The application object owns every thread the run
// started: they are joined when it goes, before the process ends.
int main(int argc, char** argv) {
  SurviveClosedOutput();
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
