#include "Installer/SilentInstall.h"

#include <chrono>
#include <thread>

#include "Installer/FailureCause.h"
#include "Installer/InstallRunner.h"
#include "system/InstallLocation.h"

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

}  // namespace

void RunSilentInstall() {
  NotificationBridge bridge;
  bridge.onError = [](std::error_code error) {
    if (error.value() != 0)
      ReportFailure("Silent install error (/S)", "Installer(78)", error);
    return false;  // a silent install never retries
  };
  InstallRunner runner(bridge, GetBrowserInstallDir());
  runner.StartInstall();
  if (WaitWhileStateIsNot(runner, InstallState::waiting_to_finish, InstallState::failed)) {
    runner.StartFinish();
    WaitWhileStateIsNot(runner, InstallState::finished, InstallState::failed);
  }
}
