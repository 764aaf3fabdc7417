#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "engine/AbstractInstaller.h"
#include "engine/InstallState.h"
#include "progress/ProgressBarHolder.h"

// Owns what performs an install: the progress model, the engine and its two workers. The
// install thread runs Install as soon as it is started; the finish thread waits for it and
// runs Finish only when the download has ended in waiting_to_finish.
class InstallRunner {
 public:
  using InstallerFactory =
      std::function<std::unique_ptr<AbstractInstaller>(ProgressIndicator* progress)>;

  // An OnlineInstaller for `install_dir`; starts no thread.
  InstallRunner(const NotificationBridge& bridge, const std::filesystem::path& install_dir);
  // The engine that `make_installer` builds on the runner's progress model.
  explicit InstallRunner(const InstallerFactory& make_installer);
  InstallRunner(const InstallRunner&) = delete;
  InstallRunner& operator=(const InstallRunner&) = delete;
  // Stops and joins the finish thread, then the install thread; then the engine goes.
  ~InstallRunner();

  // Each (re)starts its worker; a worker still running is stopped and joined first. A worker
  // that cannot be created ends the install in failed with the error, through the bridge.
  void StartInstall();
  void StartFinish();
  InstallState CurrentState() const { return installer_->state(); }
  // Stops and joins the install thread, then the finish thread, then the engine's background
  // work: the work folder can go afterwards.
  void StopAndJoin();
  // Waits for the finish thread to end and returns the error Finish left: in the state finished,
  // what registration met (starting the browser, the pins), which did not fail the install.
  std::error_code WaitForFinishError();

  // The progress model that the engine reports to (a DebugProgressBar until replaced).
  ProgressBarHolder& progress() { return *progress_; }

  // Makes the next worker creation fail as if the system had refused the thread.
  static void FailNextThreadForTesting();

 private:
  void InstallThread(std::stop_token stop);
  void FinishThread(std::stop_token stop);
  bool StartWorker(std::jthread& worker, void (InstallRunner::*body)(std::stop_token));

  std::unique_ptr<ProgressBarHolder> progress_;
  std::unique_ptr<AbstractInstaller> installer_;
  std::error_code install_error_;
  std::error_code finish_error_;
  std::atomic<bool> install_done_{false};
  std::jthread install_thread_;
  std::jthread finish_thread_;  // declared last: destroyed (stopped, joined) first
};
