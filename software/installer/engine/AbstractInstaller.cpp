#include "engine/AbstractInstaller.h"

#include <cerrno>
#include <utility>

#include "engine/WorkFolder.h"
#include "platform/fs/PrivateFiles.h"
#include "platform/fs/RemoveTree.h"

static_assert(std::atomic<InstallState>::is_always_lock_free);

AbstractInstaller::AbstractInstaller(std::filesystem::path install_dir,
                                     const NotificationBridge& bridge,
                                     ProgressIndicator* progress)
    : install_dir_(std::move(install_dir)),
      progress_(progress),
      on_state_changed_(bridge.onStateChanged),
      on_error_(bridge.onError) {
  std::error_code ec;  // a step that needs the folder meets the error again
  (void)EnsureUnpackedFolder(ec);
}

bool AbstractInstaller::EnsureUnpackedFolder(std::error_code& ec) {
  if (!work_dir_.empty() && platform::fs::IsPrivateFolder(work_dir_))
    return true;
  std::error_code folder_error;
  const std::filesystem::path work = GetWorkFolder(folder_error);
  if (folder_error || work.empty()) {
    work_dir_.clear();
    unpacked_dir_.clear();
    ec = folder_error ? folder_error : std::error_code(ENOENT, std::system_category());
    return false;
  }
  work_dir_ = work;
  unpacked_dir_ = work / "unpacked_browser";
  return true;
}

AbstractInstaller::~AbstractInstaller() {
  std::error_code ec;  // clean-up is best effort: errors are ignored
  if (!work_dir_.empty() && platform::fs::IsPrivateFolder(work_dir_)) {
    (void)platform::fs::RemoveTree(work_dir_, ec);
  }
}

void AbstractInstaller::Notify(InstallState state) {
  const InstallState old = state_.exchange(state);
  if (on_state_changed_)
    on_state_changed_(old, state);
}

bool AbstractInstaller::HandleStepError(const StepError& error) {
  if (on_error_ && on_error_(error) && state_.load() < InstallState::waiting_to_finish) {
    state_.store(InstallState::idle);
    std::error_code retry_error;  // the caller's code keeps the first error
    return Install(retry_error, std::stop_token());
  }
  Notify(InstallState::failed);
  return false;
}

void AbstractInstaller::FailOutsidePhases(std::error_code error) {
  if (on_error_)
    on_error_(error);  // reported only; there is nothing to retry
  Notify(InstallState::failed);
}
