#include "engine/Placement.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/Files.h"
#include "system/WindowsCategory.h"

namespace {

namespace fs = std::filesystem;
namespace testing_hooks = placement_testing;

using test_support::ReadFile;
using test_support::Snapshot;
using test_support::WriteFile;

// Folders for one test: a work folder on the disk and one on a memory file system (/dev/shm,
// another file system than the install folder's) and the install folder's parent.
class PlacementTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string id = std::to_string(getpid()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::temp_directory_path() / ("placement_test_" + id);
    shm_ = fs::path("/dev/shm") / ("placement_test_" + id);
    fs::remove_all(root_);
    fs::remove_all(shm_);
    fs::create_directories(root_ / "data");
    fs::create_directories(shm_);
    install_ = root_ / "data" / "Zelvon Software" / "Zelnav";
    // The parameter: does the unpacked folder lie on another file system?
    unpacked_ = (GetParam() ? shm_ : root_) / "zelnav_1" / "unpacked_browser";
    WriteFile(unpacked_ / "Zelvon.exe", "new browser");
    WriteFile(unpacked_ / "resources" / "cs.pak", "new data");
    fs::create_symlink("resources/cs.pak", unpacked_ / "link");
    expected_ = Snapshot(unpacked_);
  }
  void TearDown() override {
    testing_hooks::SetExchangeUnavailableForTesting(false);
    testing_hooks::FailNextMoveInForTesting(0);
    fs::remove_all(root_);
    fs::remove_all(shm_);
  }

  void MakeOldInstall() {
    WriteFile(install_ / "Zelvon.exe", "old browser");
    WriteFile(install_ / "old-only" / "file.txt", "old");
  }

  // Nothing but the install folder is left beside it (no staging or old copies).
  void ExpectNoSiblings() {
    for (const auto& entry : fs::directory_iterator(install_.parent_path()))
      EXPECT_EQ(entry.path(), install_) << entry.path();
  }

  fs::path root_, shm_, install_, unpacked_;
  test_support::TreeSnapshot expected_;
};

INSTANTIATE_TEST_SUITE_P(SameAndOtherFileSystem, PlacementTest, ::testing::Bool());

// A first install creates the install folder's parent and puts the unpacked tree there.
TEST_P(PlacementTest, FirstInstallCreatesTheFolder) {
  std::error_code ec;
  ASSERT_TRUE(MoveIntoInstallFolder(unpacked_, install_, ec)) << ec.message();
  EXPECT_FALSE(ec);
  EXPECT_EQ(Snapshot(install_), expected_);
  ExpectNoSiblings();
}

// Over an existing install the folder is replaced as a whole (old-only files are gone), with
// the atomic exchange and without it.
TEST_P(PlacementTest, ReplacesAnExistingInstallAsAWhole) {
  for (bool exchange_unavailable : {false, true}) {
    SCOPED_TRACE(exchange_unavailable);
    testing_hooks::SetExchangeUnavailableForTesting(exchange_unavailable);
    fs::remove_all(install_);
    if (!fs::exists(unpacked_)) {
      WriteFile(unpacked_ / "Zelvon.exe", "new browser");
      WriteFile(unpacked_ / "resources" / "cs.pak", "new data");
      fs::create_symlink("resources/cs.pak", unpacked_ / "link");
    }
    MakeOldInstall();
    std::error_code ec;
    ASSERT_TRUE(MoveIntoInstallFolder(unpacked_, install_, ec)) << ec.message();
    EXPECT_EQ(Snapshot(install_), expected_);
    ExpectNoSiblings();
  }
}

// When moving the new folder in fails, the old install is still there, whole.
TEST_P(PlacementTest, FailedMoveKeepsTheOldInstall) {
  for (bool exchange_unavailable : {false, true}) {
    SCOPED_TRACE(exchange_unavailable);
    testing_hooks::SetExchangeUnavailableForTesting(exchange_unavailable);
    MakeOldInstall();
    const auto old_tree = Snapshot(install_);
    testing_hooks::FailNextMoveInForTesting(EIO);
    std::error_code ec;
    EXPECT_FALSE(MoveIntoInstallFolder(unpacked_, install_, ec));
    EXPECT_EQ(ec, std::error_code(EIO, std::system_category()));
    EXPECT_EQ(Snapshot(install_), old_tree);
    ExpectNoSiblings();
  }
}

// A missing unpacked folder is (2, "windows"); an unpacked folder that is a link is refused,
// never followed; a file in the way of the install folder's parents is ENOTDIR. None of them
// puts anything in place.
TEST_P(PlacementTest, MissingOrFalseFoldersAreErrors) {
  std::error_code ec;
  EXPECT_FALSE(MoveIntoInstallFolder(unpacked_.parent_path() / "nothing", install_, ec));
  EXPECT_EQ(ec, WindowsError(2));

  const fs::path link = unpacked_.parent_path() / "link";
  fs::create_symlink(unpacked_, link);
  EXPECT_FALSE(MoveIntoInstallFolder(link, install_, ec));
  EXPECT_EQ(ec, std::error_code(ELOOP, std::system_category()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(install_)));
  EXPECT_TRUE(fs::is_symlink(link));

  WriteFile(root_ / "file", "in the way");
  EXPECT_FALSE(MoveIntoInstallFolder(unpacked_, root_ / "file" / "Zelvon Software" / "Zelnav", ec));
  EXPECT_TRUE(ec == std::errc::not_a_directory) << ec;
  EXPECT_EQ(Snapshot(unpacked_), expected_);
}

// A fresh account has no data home yet: it is made private (0700) with the folders above it,
// whether it comes from XDG_DATA_HOME or is the default under the home.
TEST_P(PlacementTest, FreshAccountGetsAPrivateDataHome) {
  const char* saved_home = getenv("HOME");
  const std::string home = saved_home != nullptr ? saved_home : "";
  for (const bool from_variable : {true, false}) {
    SCOPED_TRACE(from_variable);
    const fs::path data_home =
        from_variable ? root_ / "fresh" / "share" : root_ / "home" / ".local" / "share";
    if (from_variable) {
      setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
      setenv("HOME", (root_ / "home").c_str(), 1);
    }
    fs::create_directories(root_ / "home");
    const fs::path install = data_home / "Zelvon Software" / "Zelnav";
    std::error_code ec;
    const bool moved = MoveIntoInstallFolder(unpacked_, install, ec);
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(moved) << ec.message();
    EXPECT_EQ(Snapshot(install), expected_);
    EXPECT_EQ(fs::status(data_home).permissions(), fs::perms::owner_all);
    if (!fs::exists(unpacked_))
      fs::rename(install, unpacked_);  // back for the second round
  }
}

// A full disk under the install folder fails with its own cause (ENOSPC), not a generic
// input/output error, and leaves no staging copy. Needs root for a small private file system.
TEST_P(PlacementTest, FullDiskIsReportedAsSuch) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to mount a small file system";
  WriteFile(unpacked_ / "big.pak", std::string(1 << 20, 'b'));
  const fs::path small = root_ / "small";
  fs::create_directories(small);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
      _exit(3);
    std::error_code ec;
    const bool moved = MoveIntoInstallFolder(unpacked_, small / "Zelvon Software" / "Zelnav", ec);
    if (moved)
      _exit(1);
    if (ec != std::error_code(ENOSPC, std::system_category()))
      _exit(2);
    _exit(fs::is_empty(small / "Zelvon Software") ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3)
    GTEST_SKIP() << "no mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: moved; 2: another error; 4: staging left";
}

// Every time the path without the atomic exchange moves the old install aside.
int g_moved_aside = 0;

// From another file system the old install is moved aside once, for the staging copy that lies
// beside it, never before: the new folder could not follow it.
TEST_P(PlacementTest, OldInstallIsMovedAsideOnlyWhenTheNewCanFollow) {
  MakeOldInstall();
  testing_hooks::SetExchangeUnavailableForTesting(true);
  g_moved_aside = 0;
  testing_hooks::SetBetweenMovesHookForTesting([] { ++g_moved_aside; });
  std::error_code ec;
  EXPECT_TRUE(MoveIntoInstallFolder(unpacked_, install_, ec)) << ec.message();
  testing_hooks::SetBetweenMovesHookForTesting(nullptr);
  EXPECT_EQ(g_moved_aside, 1);
  EXPECT_EQ(Snapshot(install_), expected_);
  ExpectNoSiblings();
}

// Where the stopped child waits: the first time between the moves once this exists (empty: at
// once). On another file system that is the swap of the staging copy.
fs::path g_stop_once_there;

// An installer killed between moving the old install aside and moving the new one in (the path
// without the atomic exchange) leaves no browser; the next run puts the old one back before
// anything else, removes the dead run's side folders, and then installs as usual.
TEST_P(PlacementTest, RunKilledBetweenTheMovesIsRepairedByTheNext) {
  MakeOldInstall();
  const auto old_tree = Snapshot(install_);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing_hooks::SetExchangeUnavailableForTesting(true);
    g_stop_once_there =
        GetParam() ? install_.parent_path() / (".Zelnav.new-" + std::to_string(getpid())) : "";
    testing_hooks::SetBetweenMovesHookForTesting([] {
      if (g_stop_once_there.empty() || fs::exists(g_stop_once_there))
        raise(SIGSTOP);
    });
    std::error_code ec;
    MoveIntoInstallFolder(unpacked_, install_, ec);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string suffix = "-" + std::to_string(child);
  ASSERT_FALSE(fs::exists(install_));
  EXPECT_EQ(Snapshot(install_.parent_path() / (".Zelnav.old" + suffix)), old_tree);
  EXPECT_EQ(fs::exists(install_.parent_path() / (".Zelnav.new" + suffix)), GetParam());

  EXPECT_EQ(RecoverInterruptedPlacement(install_), GetParam() ? 2 : 1);
  EXPECT_EQ(Snapshot(install_), old_tree);
  ExpectNoSiblings();
  std::error_code ec;
  ASSERT_TRUE(MoveIntoInstallFolder(unpacked_, install_, ec)) << ec.message();
  EXPECT_EQ(Snapshot(install_), expected_);
  ExpectNoSiblings();
}

// Side folders of a process that still runs are never touched, nor names that only look
// alike; an install folder that is there is never replaced by an old copy.
TEST_P(PlacementTest, RecoveryLeavesLiveAndForeignFoldersAlone) {
  MakeOldInstall();
  const fs::path parent = install_.parent_path();
  const pid_t gone = fork();
  if (gone == 0)
    _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::vector<std::string> kept = {".Zelnav.old-1", ".Zelnav.new-1", ".Zelnav.old-x12",
                                         ".Zelnav.old-", ".Other.old-" + dead};
  for (const std::string& name : kept)
    WriteFile(parent / name / "Zelvon.exe", name);
  WriteFile(parent / (".Zelnav.old-" + dead) / "Zelvon.exe", "older browser");
  const auto old_tree = Snapshot(install_);
  EXPECT_EQ(RecoverInterruptedPlacement(install_), 1);
  EXPECT_EQ(Snapshot(install_), old_tree);
  EXPECT_FALSE(fs::exists(parent / (".Zelnav.old-" + dead)));
  for (const std::string& name : kept)
    EXPECT_TRUE(fs::exists(parent / name)) << name;
}

}  // namespace
