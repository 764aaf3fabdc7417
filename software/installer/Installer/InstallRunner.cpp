#include "Installer/InstallRunner.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "engine/OnlineInstaller.h"
#include "platform/proc/ThreadName.h"
#include "progress/DebugProgressBar.h"
#include "system/WindowsCategory.h"

namespace {

constexpr auto kFinishPoll = std::chrono::milliseconds(20);
std::atomic<bool> fail_next_thread{false};

std::unique_ptr<ProgressBarHolder> MakeProgress() {
  // Two steps of 100 each: the download and the install.
  return std::make_unique<ProgressBarHolder>(std::make_unique<DebugProgressBar>(100, 0, 2));
}

}  // namespace

InstallRunner::InstallRunner(const NotificationBridge& bridge,
                             const std::filesystem::path& install_dir)
    : InstallRunner([&](ProgressIndicator* progress) -> std::unique_ptr<AbstractInstaller> {
        return std::make_unique<OnlineInstaller>(install_dir, bridge, progress);
      }) {}

InstallRunner::InstallRunner(const InstallerFactory& make_installer)
    : progress_(MakeProgress()), installer_(make_installer(progress_.get())) {}

InstallRunner::~InstallRunner() {
  finish_thread_ = std::jthread();  // requests a stop and joins
  install_thread_ = std::jthread();
  installer_.reset();
  progress_.reset();
}

void InstallRunner::FailNextThreadForTesting() {
  fail_next_thread = true;
}

bool InstallRunner::StartWorker(std::jthread& worker,
                                void (InstallRunner::*body)(std::stop_token)) {
  worker = std::jthread();  // a worker still running is stopped and joined first
  try {
    if (fail_next_thread.exchange(false))
      throw std::system_error(EAGAIN, std::generic_category());
    worker = std::jthread([this, body](std::stop_token stop) { (this->*body)(stop); });
    return true;
  } catch (const std::system_error& error) {
    installer_->FailOutsidePhases(WindowsError(error.code().value()));
    return false;
  }
}

void InstallRunner::StartInstall() {
  install_error_.clear();
  if (!StartWorker(install_thread_, &InstallRunner::InstallThread))
    install_done_ = true;
}

void InstallRunner::StartFinish() {
  finish_error_.clear();
  StartWorker(finish_thread_, &InstallRunner::FinishThread);
}

std::error_code InstallRunner::WaitForFinishError() {
  if (finish_thread_.joinable())
    finish_thread_.join();
  return finish_error_;
}

void InstallRunner::StopAndJoin() {
  install_thread_ = std::jthread();
  finish_thread_ = std::jthread();
  installer_->StopBackgroundWork();
}

void InstallRunner::InstallThread(std::stop_token stop) {
  platform::proc::SetCurrentThreadName("Install thread");
  installer_->Install(install_error_, stop);
  install_done_.exchange(true);
}

void InstallRunner::FinishThread(std::stop_token stop) {
  platform::proc::SetCurrentThreadName("Finish install thread");
  while (!stop.stop_requested() && !install_done_.load())
    std::this_thread::sleep_for(kFinishPoll);
  if (stop.stop_requested() || installer_->state() != InstallState::waiting_to_finish)
    return;
  installer_->Finish(finish_error_, stop);
}
