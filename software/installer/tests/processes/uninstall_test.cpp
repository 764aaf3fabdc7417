#include "system/Uninstall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "process_fixture.h"
#include "support/Files.h"

namespace {

using zelvon_test::PollUntil;
namespace fs = std::filesystem;

using UninstallTest = zelvon_test::FakeUninstallerTest;
using test_support::ReadFile;

}  // namespace

// The uninstaller gets its own path first, then "/currentuser", and "/S" only when silent.
TEST_F(UninstallTest, PassesTheArgumentsOfEachMode) {
  const fs::path uninstaller = Place(GetUninstallerPath());
  EXPECT_EQ(uninstaller, GetBrowserInstallDir() / "Uninstall Zelvon.exe");
  const struct {
    bool silent;
    std::vector<std::string> arguments;
  } cases[] = {
      {false, {uninstaller.string(), "/currentuser"}},
      {true, {uninstaller.string(), "/currentuser", "/S"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silent);
    fs::remove(record_);
    EXPECT_EQ(BuildUninstallerArguments(uninstaller, c.silent), c.arguments);
    EXPECT_TRUE(RunUninstaller(c.silent));
    EXPECT_EQ(Recorded(), c.arguments);
  }
}

// Without an uninstaller nothing starts and the result is false; one that cannot be started
// (not executable) fails the same way.
TEST_F(UninstallTest, MissingOrUnstartableUninstaller) {
  EXPECT_FALSE(RunUninstaller(false));
  EXPECT_FALSE(RunUninstaller(true));
  EXPECT_FALSE(fs::exists(record_));

  Place(GetUninstallerPath());
  fs::permissions(GetUninstallerPath(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(RunUninstaller(false));
  EXPECT_FALSE(fs::exists(record_));
}

// An uninstaller that starts a detached copy of itself and exits at once keeps the wait going
// until the copy has ended too; the copy is reaped, not left as a zombie.
TEST_F(UninstallTest, WaitsForTheRelaunchedCopy) {
  Place(GetUninstallerPath());
  const fs::path release = root_ / "relaunch" / "release";
  fs::create_directories(release.parent_path());
  setenv("FAKE_UNINSTALL_RELEASE", release.c_str(), 1);

  auto result = std::async(std::launch::async, [] { return RunUninstaller(true); });
  // The copy announces itself only after the original uninstaller has been reaped.
  const fs::path started = release.string() + ".started";
  ASSERT_TRUE(PollUntil([&] { return fs::exists(started); }));
  EXPECT_EQ(Recorded().size(), 3u);
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

  std::ofstream(release) << "go";
  ASSERT_TRUE(PollUntil(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(result.get());
  const pid_t copy = std::stoi(ReadFile(started));
  EXPECT_EQ(kill(copy, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}
