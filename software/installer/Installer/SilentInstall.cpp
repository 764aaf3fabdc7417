#include "Installer/SilentInstall.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "Installer/FailureCause.h"
#include "Installer/InstallRunner.h"
#include "system/InstallLocation.h"
#include "system/PinnerCategory.h"
#include "system/WindowsCategory.h"

namespace {

constexpr auto kSilentPoll = std::chrono::milliseconds(50);

bool WaitWhileStateIsNot(const InstallRunner& runner, InstallState a, InstallState b) {
  for (;;) {
    const InstallState state = runner.CurrentState();
    if (state == a || state == b)
      return state == a;
    std::this_thread::sleep_for(kSilentPoll);
  }
}

// A registration error that says only that there is no desktop to register with: no graphical
// session to start the browser in, no pin list on this desktop. A silent install on a machine
// without a desktop meets both every time; they are not faults of the install.
bool MeansNoDesktop(std::error_code error) {
  return error == WindowsError(ENXIO) || error == PinnerError(2);
}

}  // namespace

void RunSilentInstall() {
  NotificationBridge bridge;
  bridge.onError = [](const StepError& error) {
    if (error.code.value() != 0)
      ReportFailure("Silent install error (/S)", "Installer(78)", error);
    return false;  // a silent install never retries
  };
  InstallRunner runner(bridge, GetBrowserInstallDir());
  runner.StartInstall();
  if (WaitWhileStateIsNot(runner, InstallState::waiting_to_finish, InstallState::failed)) {
    runner.StartFinish();
    // The installed browser that cannot start, a pin that failed: said and reported as the
    // errors before them, though the install stays done.
    if (WaitWhileStateIsNot(runner, InstallState::finished, InstallState::failed)) {
      const std::error_code error = runner.WaitForFinishError();
      if (error && !MeansNoDesktop(error))
        ReportFailure("Silent install error (/S)", "Installer(78)", error);
    }
  }
}
