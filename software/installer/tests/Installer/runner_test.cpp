#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Installer/InstallRunner.h"
#include "system/WindowsCategory.h"

namespace {

using namespace std::chrono_literals;
using S = InstallState;

// What the fake engine does, and what it saw.
struct Script {
  std::atomic<bool> release_install{false};
  std::atomic<bool> install_fails{false};
  std::atomic<bool> block_finish{false};
  std::atomic<int> finishes{0};
  std::atomic<bool> finish_saw_stop{false};
  std::atomic<bool> in_install{false};
  std::atomic<bool> in_finish{false};
  std::atomic<int> background_stops{0};
  std::atomic<bool> workers_ended_first{false};
  std::mutex mutex;
  std::vector<std::error_code> errors;

  NotificationBridge Bridge() {
    return {{}, [this](const StepError& error) {
              std::lock_guard lock(mutex);
              errors.push_back(error.code);
              return false;
            }};
  }
};

// Install waits for the script's release (or a stop); Finish may block until it is stopped.
class FakeInstaller final : public AbstractInstaller {
 public:
  FakeInstaller(ProgressIndicator* progress, Script& script)
      : AbstractInstaller("/nonexistent", script.Bridge(), progress), script_(script) {}

  bool Install(std::error_code&, std::stop_token stop) override {
    Notify(S::downloading);
    script_.in_install = true;
    while (!script_.release_install && !stop.stop_requested())
      std::this_thread::sleep_for(1ms);
    script_.in_install = false;
    if (stop.stop_requested())
      return false;
    Notify(script_.install_fails ? S::failed : S::waiting_to_finish);
    return !script_.install_fails;
  }

  bool Finish(std::error_code&, std::stop_token stop) override {
    ++script_.finishes;
    Notify(S::extracting);
    if (script_.block_finish) {
      script_.in_finish = true;
      while (!stop.stop_requested())
        std::this_thread::sleep_for(1ms);
      script_.finish_saw_stop = true;
      return false;
    }
    Notify(S::finished);
    return true;
  }

  void StopBackgroundWork() override {
    ++script_.background_stops;
    script_.workers_ended_first = !script_.in_install && script_.finish_saw_stop;
  }

 private:
  Script& script_;
};

InstallRunner::InstallerFactory Fake(Script& script) {
  return [&script](ProgressIndicator* progress) {
    return std::make_unique<FakeInstaller>(progress, script);
  };
}

void WaitFor(const std::atomic<bool>& flag) {
  while (!flag)
    std::this_thread::sleep_for(1ms);
}

void WaitForState(const InstallRunner& runner, std::set<S> states) {
  while (states.count(runner.CurrentState()) == 0)
    std::this_thread::sleep_for(1ms);
}

std::set<std::string> ThreadNames() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.insert(name);
  }
  return names;
}

// A finish thread started during the download waits for it and then runs Finish; the workers
// carry their names.
TEST(InstallRunnerTest, FinishStartedEarlyWaitsForTheDownload) {
  Script script;
  InstallRunner runner(Fake(script));
  runner.StartInstall();
  WaitFor(script.in_install);
  EXPECT_TRUE(ThreadNames().count("Install thread"));
  runner.StartFinish();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(script.finishes, 0);
  script.release_install = true;
  WaitForState(runner, {S::finished});
  EXPECT_EQ(script.finishes, 1);
}

// After a failed download the finish thread ends without calling Finish.
TEST(InstallRunnerTest, FinishIsSkippedAfterAFailedDownload) {
  Script script;
  script.install_fails = true;
  script.release_install = true;
  InstallRunner runner(Fake(script));
  runner.StartInstall();
  WaitForState(runner, {S::failed});
  runner.StartFinish();
  runner.StopAndJoin();
  EXPECT_EQ(script.finishes, 0);
}

// Destroying the runner during extraction stops Finish, which returns with the state kept.
TEST(InstallRunnerTest, DestroyDuringExtractionStopsAndJoins) {
  Script script;
  script.release_install = true;
  script.block_finish = true;
  auto runner = std::make_unique<InstallRunner>(Fake(script));
  runner->StartInstall();
  runner->StartFinish();
  WaitFor(script.in_finish);
  EXPECT_TRUE(ThreadNames().count("Finish install "));
  EXPECT_EQ(runner->CurrentState(), S::extracting);
  runner.reset();
  EXPECT_TRUE(script.finish_saw_stop);
}

// StopAndJoin stops the engine's background work last, once both workers have ended: the work
// folder may go right after it.
TEST(InstallRunnerTest, StopAndJoinStopsTheBackgroundWorkLast) {
  Script script;
  script.release_install = true;
  script.block_finish = true;
  InstallRunner runner(Fake(script));
  runner.StartInstall();
  runner.StartFinish();
  WaitFor(script.in_finish);
  runner.StopAndJoin();
  EXPECT_EQ(script.background_stops, 1);
  EXPECT_TRUE(script.workers_ended_first);
}

// A runner never started, or already stopped and joined, is destroyed at once.
TEST(InstallRunnerTest, StopAndJoinThenDestroyIsHarmless) {
  Script script;
  { InstallRunner idle(Fake(script)); }
  InstallRunner runner(Fake(script));
  runner.StartInstall();
  WaitFor(script.in_install);
  runner.StopAndJoin();
  runner.StopAndJoin();
  EXPECT_EQ(runner.CurrentState(), S::downloading);
}

// A worker that cannot be created ends the install in failed with the system's error.
TEST(InstallRunnerTest, WorkerThatCannotStartFailsTheInstall) {
  Script script;
  InstallRunner runner(Fake(script));
  InstallRunner::FailNextThreadForTesting();
  runner.StartInstall();
  EXPECT_EQ(runner.CurrentState(), S::failed);
  ASSERT_EQ(script.errors.size(), 1u);
  EXPECT_EQ(script.errors[0], WindowsError(EAGAIN));
}

// The progress model starts as a two-step model at 0 that the holder forwards to.
TEST(InstallRunnerTest, ProgressStartsWithTwoSteps) {
  Script script;
  InstallRunner runner(Fake(script));
  EXPECT_EQ(runner.progress().GetStepCount(), 2);
  EXPECT_EQ(runner.progress().GetStep(), 1);
  EXPECT_EQ(runner.progress().GetPercent(), 0.0);
}

}  // namespace
