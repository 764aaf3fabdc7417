#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TempRoot.h"
#include "system/InstallLocation.h"
#include "system/ShellLaunch.h"
#include "system/WindowsCategory.h"

namespace fs = std::filesystem;

namespace {

// A per-test HOME with a fake graphical session and a recording "browser".
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(root_, fs::perms::all);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("DISPLAY", ":97", 1);
    unsetenv("WAYLAND_DISPLAY");
    // Run as root, the desktop user is the one who ran sudo: here ourselves, unless a test says
    // otherwise. Ignored when not root.
    setenv("SUDO_UID", std::to_string(getuid()).c_str(), 1);
    out_ = root_ / "out.txt";
  }

  // Writes a browser that records its working folder, user id and arguments, one per line.
  void InstallBrowser() {
    fs::create_directories(GetBrowserInstallDir());
    // The record's path is written in: a browser started as another user gets none of our
    // environment.
    std::ofstream(GetBrowserExePath()) << "#!/bin/sh\nout='" << out_.string()
                                       << "'\n{ pwd; id -u; for a in \"$@\"; do echo "
                                          "\"[$a]\"; done; } > \"$out.tmp\"\n"
                                          "mv \"$out.tmp\" \"$out\"\n";
    fs::permissions(GetBrowserExePath(), fs::perms::all);
    for (fs::path p = GetBrowserInstallDir(); p != root_; p = p.parent_path())
      fs::permissions(p, fs::perms::all);
  }

  // The started program runs detached; wait for its record (bounded, not a timing assertion).
  std::vector<std::string> WaitForRecord() {
    for (int i = 0; i < 1000 && !fs::exists(out_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  test_support::TempRoot temp_{"launch_test_"};
  const fs::path root_ = temp_.path();
  fs::path out_;
};

}  // namespace

// The install folder sits under the user's data folder.
TEST_F(LaunchTest, InstallFolderLayout) {
  EXPECT_EQ(GetBrowserInstallDir(), root_ / "data" / "Zelvon Software" / "Zelnav");
  EXPECT_EQ(GetBrowserExePath(), GetBrowserInstallDir() / "Zelvon.exe");
  EXPECT_FALSE(BrowserExeExists());
  InstallBrowser();
  EXPECT_TRUE(BrowserExeExists());
}

// The browser starts in its own folder with its arguments split as it would split them.
TEST_F(LaunchTest, StartsTheBrowserWithArguments) {
  InstallBrowser();
  std::error_code error;
  ASSERT_TRUE(LaunchInstalledBrowser(R"(--set-partner-id=12 "--x=a b" c\"d)", error));
  EXPECT_FALSE(error);
  const auto lines = WaitForRecord();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], GetBrowserInstallDir().string());
  EXPECT_EQ(lines[2], "[--set-partner-id=12]");
  EXPECT_EQ(lines[3], "[--x=a b]");
  EXPECT_EQ(lines[4], "[c\"d]");
}

// Characters of the install path that mean something on a command line (a quote, a dollar, a
// backtick, a newline) neither add nor drop an argument.
TEST_F(LaunchTest, OddCharactersInThePathAddNoArgument) {
  setenv("XDG_DATA_HOME", (root_ / "da\"ta $x `y`\nz").c_str(), 1);
  InstallBrowser();
  std::error_code error;
  ASSERT_TRUE(LaunchInstalledBrowser("--a \"b c\"", error)) << error.message();
  const auto lines = WaitForRecord();
  ASSERT_EQ(lines.size(), 5u);  // the working folder takes two lines
  EXPECT_EQ(lines[3], "[--a]");
  EXPECT_EQ(lines[4], "[b c]");
}

// Without arguments the browser receives none (not one empty argument).
TEST_F(LaunchTest, StartsTheBrowserWithoutArguments) {
  InstallBrowser();
  std::error_code error;
  ASSERT_TRUE(LaunchInstalledBrowser("", error));
  EXPECT_EQ(WaitForRecord().size(), 2u);
}

// A browser that is not installed is no error; a missing session or program is.
TEST_F(LaunchTest, Failures) {
  std::error_code error;
  EXPECT_FALSE(LaunchInstalledBrowser("", error));
  EXPECT_FALSE(error);

  InstallBrowser();
  unsetenv("DISPLAY");
  EXPECT_FALSE(LaunchInstalledBrowser("", error));
  EXPECT_EQ(&error.category(), &windows_category());
  EXPECT_NE(error.value(), 0);

  setenv("DISPLAY", ":97", 1);
  error.clear();
  EXPECT_FALSE(LaunchAsShellUser(root_ / "missing.exe", "", error));
  EXPECT_EQ(error, WindowsError(ENOENT));
}

// Run as root, the browser runs as the desktop user instead.
TEST_F(LaunchTest, RootDropsToTheDesktopUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root";
  InstallBrowser();
  setenv("SUDO_UID", "65534", 1);
  std::error_code error;
  ASSERT_TRUE(LaunchInstalledBrowser("", error)) << error.message();
  const auto lines = WaitForRecord();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "65534");
}
