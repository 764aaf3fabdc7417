#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_fixture.h"
#include "system/Uninstall.h"

namespace {

using zelvon_test::PollUntil;
namespace fs = std::filesystem;

// The installer executable run in its uninstall modes against a fake uninstaller.
class InstallerUninstallModeTest : public zelvon_test::FakeUninstallerTest {
 protected:
  void SetUp() override {
    FakeUninstallerTest::SetUp();
    // Uninstall mode sends nothing; should it try, nothing listens there.
    setenv("ZELVON_ANALYTICS_HOST", "127.0.0.1:9", 1);
    setenv("ZELVON_SENTRY_DSN", "", 1);
  }
  void TearDown() override {
    unsetenv("ZELVON_ANALYTICS_HOST");
    unsetenv("ZELVON_SENTRY_DSN");
    FakeUninstallerTest::TearDown();
  }

  pid_t StartInstaller(const std::string& argument) {
    pid_t pid = 0;
    const std::error_code error =
        platform::proc::SpawnChild({ZELVON_BIN_DIR "/Installer", argument}, {}, &pid);
    EXPECT_FALSE(error) << error.message();
    if (!error)
      children_.push_back(pid);
    return pid;
  }

  // Bounded wait for the installer's end; its exit code, or -1 when it did not exit normally.
  int ExitCode(pid_t pid) {
    int status = -1;
    const bool ended = PollUntil([&] {
      const pid_t reaped = waitpid(pid, &status, WNOHANG);
      return reaped == pid;
    });
    if (!ended)
      return -1;
    std::erase(children_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

}  // namespace

// Each switch runs the uninstaller with its arguments and exits 0 once it has ended.
TEST_F(InstallerUninstallModeTest, SwitchesPassTheirArguments) {
  const fs::path uninstaller = Place(GetUninstallerPath());
  const struct {
    const char* argument;
    std::vector<std::string> expected;
  } cases[] = {
      {"--uninstall", {uninstaller.string(), "/currentuser"}},
      {"--silent-uninstall", {uninstaller.string(), "/currentuser", "/S"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    fs::remove(record_);
    EXPECT_EQ(ExitCode(StartInstaller(c.argument)), 0);
    EXPECT_EQ(Recorded(), c.expected);
  }
}

// With no browser installed both switches exit 0 at once and start nothing.
TEST_F(InstallerUninstallModeTest, NoUninstallerExitsAtOnce) {
  for (const char* argument : {"--uninstall", "--silent-uninstall"}) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(ExitCode(StartInstaller(argument)), 0);
  }
  EXPECT_FALSE(fs::exists(record_));
}

// The installer stays until the uninstaller's relaunched copy has ended, then exits 0.
TEST_F(InstallerUninstallModeTest, WaitsForTheRelaunchedCopy) {
  Place(GetUninstallerPath());
  const fs::path release = root_ / "relaunch" / "release";
  fs::create_directories(release.parent_path());
  setenv("FAKE_UNINSTALL_RELEASE", release.c_str(), 1);

  const pid_t installer = StartInstaller("--uninstall");
  // The copy announces itself once the original uninstaller has been reaped.
  ASSERT_TRUE(PollUntil([&] { return fs::exists(release.string() + ".started"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(installer, &status, WNOHANG), 0) << "the installer ended before the copy";

  std::ofstream(release) << "go";
  EXPECT_EQ(ExitCode(installer), 0);
}
