#include "engine/AbstractInstaller.h"

#include <utility>

#include "engine/WorkFolder.h"
#include "platform/fs/UserDirs.h"

static_assert(std::atomic<InstallState>::is_always_lock_free);

AbstractInstaller::AbstractInstaller(std::filesystem::path install_dir,
                                     const NotificationBridge& bridge, ProgressIndicator* progress)
    : install_dir_(std::move(install_dir)),
      progress_(progress),
      on_state_changed_(bridge.onStateChanged),
      on_error_(bridge.onError) {
  std::error_code ec;
  work_dir_ = GetWorkFolder(ec);
  if (!ec && !work_dir_.empty()) {
    unpacked_dir_ = work_dir_ / "unpacked_browser";
  } else {
    work_dir_.clear();
    unpacked_dir_ = platform::fs::TempDir() / "unpacked_browser";
  }
}

AbstractInstaller::~AbstractInstaller() {
  std::error_code ec;  // clean-up is best effort: errors are ignored
  if (!work_dir_.empty() && std::filesystem::exists(work_dir_, ec)) {
    std::filesystem::remove_all(work_dir_, ec);
  }
}

void AbstractInstaller::Notify(InstallState state) {
  const InstallState old = state_.exchange(state);
  if (on_state_changed_) on_state_changed_(old, state);
}

bool AbstractInstaller::HandleStepError(std::error_code error) {
  if (on_error_ && on_error_(error) && state_.load() < InstallState::waiting_to_finish) {
    state_.store(InstallState::idle);
    std::error_code retry_error;  // the caller's code keeps the first error
    return Install(retry_error, std::stop_token());
  }
  Notify(InstallState::failed);
  return false;
}

void AbstractInstaller::FailOutsidePhases(std::error_code error) {
  if (on_error_) on_error_(error);  // reported only; there is nothing to retry
  Notify(InstallState::failed);
}
