#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc/Spawn.h"
#include "support/Poll.h"
#include "support/TempRoot.h"
#include "system/InstallLocation.h"

namespace zelvon_test {

namespace fs = std::filesystem;

// Bounded poll: true as soon as `done` holds, false after about a minute.
template <typename Predicate>
bool PollUntil(Predicate done) {
  return test_support::PollUntil(done, std::chrono::seconds(60), std::chrono::milliseconds(10)) ||
         done();
}

// A temporary user data folder (XDG_DATA_HOME) with the install folder in it, copies of the
// fake process placed under chosen names, and children that are killed and reaped at the end.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data");
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    fs::create_directories(GetBrowserInstallDir());
  }

  void TearDown() override {
    for (const pid_t pid : children_) {
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }

  // Copies the fake process to `path` (folders created) and makes it executable.
  fs::path Place(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(ZELVON_FAKE_PROCESS, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Starts `program` as a child that stays alive until killed.
  pid_t Start(const fs::path& program) {
    pid_t pid = 0;
    const std::error_code error = platform::proc::SpawnChild({program.string()}, {}, &pid);
    EXPECT_FALSE(error) << error.message();
    if (!error)
      children_.push_back(pid);
    return pid;
  }

  // Whether the child has ended; reaps it. `killed` receives whether SIGKILL ended it.
  bool Ended(pid_t pid, bool* killed = nullptr) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid)
      return false;
    std::erase(children_, pid);
    if (killed != nullptr)
      *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return true;
  }

  // Bounded wait until the child ended by SIGKILL.
  bool EndsKilled(pid_t pid) {
    bool killed = false;
    return PollUntil([&] { return Ended(pid, &killed); }) && killed;
  }

  test_support::TempRoot temp_{"process_test_"};
  const fs::path root_ = temp_.path();
  std::vector<pid_t> children_;
};

// A ProcessTest whose fake uninstaller, placed where the uninstaller belongs, writes the
// arguments it receives to record_.
class FakeUninstallerTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    record_ = root_ / "record.txt";
    setenv("FAKE_UNINSTALL_RECORD", record_.c_str(), 1);
    unsetenv("FAKE_UNINSTALL_RELEASE");
  }
  void TearDown() override {
    unsetenv("FAKE_UNINSTALL_RECORD");
    unsetenv("FAKE_UNINSTALL_RELEASE");
    ProcessTest::TearDown();
  }

  // The argument vector the fake uninstaller received, one element a line.
  std::vector<std::string> Recorded() const {
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  fs::path record_;
};

}  // namespace zelvon_test
