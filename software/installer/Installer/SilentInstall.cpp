#include "Installer/SilentInstall.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "Installer/FailureCause.h"
#include "Installer/InstallRunner.h"
#include "system/InstallLocation.h"
#include "system/PinnerCategory.h"
#include "system/WindowsCategory.h"

namespace {

// The engine's changes of state, for a thread that waits for one.
class StateChanges {
 public:
  void Changed() {
    { std::lock_guard lock(mutex_); }  // a waiter between its look and its wait sees this
    changed_.notify_all();
  }
  // True once the state is `a`, false once it is `b`.
  bool WaitFor(const InstallRunner& runner, InstallState a, InstallState b) {
    std::unique_lock lock(mutex_);
    InstallState state{};
    changed_.wait(lock, [&] {
      state = runner.CurrentState();
      return state == a || state == b;
    });
    return state == a;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// A registration error that says only that there is no desktop to register with: no graphical
// session to start the browser in, no pin list on this desktop. A silent install on a machine
// without a desktop meets both every time; they are not faults of the install.
bool MeansNoDesktop(std::error_code error) {
  return error == WindowsError(ENXIO) || error == PinnerError(2);
}

}  // namespace

void RunSilentInstall() {
  StateChanges changes;  // outlives the runner, whose threads tell it
  NotificationBridge bridge;
  bridge.onStateChanged = [&changes](InstallState, InstallState) { changes.Changed(); };
  bridge.onError = [](const StepError& error) {
    if (error.code.value() != 0)
      ReportFailure("Silent install error (/S)", "Installer(78)", error);
    return false;  // a silent install never retries
  };
  InstallRunner runner(bridge, GetBrowserInstallDir());
  runner.StartInstall();
  if (changes.WaitFor(runner, InstallState::waiting_to_finish, InstallState::failed)) {
    runner.StartFinish();
    // The installed browser that cannot start, a pin that failed: said and reported as the
    // errors before them, though the install stays done.
    if (changes.WaitFor(runner, InstallState::finished, InstallState::failed)) {
      const std::error_code error = runner.WaitForFinishError();
      if (error && !MeansNoDesktop(error))
        ReportFailure("Silent install error (/S)", "Installer(78)", error);
    }
  }
}
