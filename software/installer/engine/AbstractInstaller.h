#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <system_error>

#include "engine/InstallState.h"
#include "progress/ProgressIndicator.h"

// The installer engine: two phases, run synchronously on the calling worker thread. Install
// obtains the package and holds it; Finish unpacks, places and registers it. Every change of
// state and every error goes through the bridge; the state can be read from any thread.
class AbstractInstaller {
 public:
  // Copies both callables; `progress` may be null. Computes the work folder and the unpacked
  // folder inside it; both stay empty when no private work folder can be made.
  AbstractInstaller(std::filesystem::path install_dir,
                    const NotificationBridge& bridge,
                    ProgressIndicator* progress);
  AbstractInstaller(const AbstractInstaller&) = delete;
  AbstractInstaller& operator=(const AbstractInstaller&) = delete;
  // Removes the work folder; never fails.
  virtual ~AbstractInstaller();

  // True when the package is downloaded and held (state waiting_to_finish). A stop ends it
  // early with false, the state left as it is and `ec` not examined.
  virtual bool Install(std::error_code& ec, std::stop_token stop) = 0;
  // True when the browser is installed and registered without error.
  virtual bool Finish(std::error_code& ec, std::stop_token stop) = 0;

  // Stops what the engine runs on its own between the phases and waits for it to end; Finish
  // then does that work itself. Called when no phase runs, before the work folder is removed.
  virtual void StopBackgroundWork() {}

  InstallState state() const { return state_.load(); }
  const std::filesystem::path& install_dir() const { return install_dir_; }
  const std::filesystem::path& unpacked_dir() const { return unpacked_dir_; }
  const std::filesystem::path& work_dir() const { return work_dir_; }

  // Ends the install in failed because of an error met outside the phases (a worker that
  // cannot be started): onError sees it, its answer is not asked for, then failed is notified.
  void FailOutsidePhases(std::error_code error);

 protected:
  // Stores the new state, then calls onStateChanged(old, new) and waits for it.
  void Notify(InstallState state);
  // The retry rule: when onError asks for it and the state is below waiting_to_finish, start
  // over with Install (fresh error code, a stop token that never fires); otherwise failed.
  bool HandleStepError(const StepError& error);
  ProgressIndicator* progress() const { return progress_; }
  // For a step that writes into the unpacked folder: true when the work folder is still ours
  // and private, else when a new one could be made (both folders then name it); false with the
  // folder's error (system category) and both folders empty. Nothing is ever unpacked in a
  // shared folder instead.
  [[nodiscard]] bool EnsureUnpackedFolder(std::error_code& ec);

 private:
  std::filesystem::path install_dir_;
  std::filesystem::path unpacked_dir_;
  std::filesystem::path work_dir_;
  ProgressIndicator* progress_;
  std::function<void(InstallState, InstallState)> on_state_changed_;
  std::function<bool(const StepError&)> on_error_;
  std::atomic<InstallState> state_{InstallState::idle};
};
