#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/Placement.h"
#include "system/WindowsCategory.h"

namespace {

namespace fs = std::filesystem;
namespace testing_hooks = placement_testing;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) tree[rel] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory()) tree[rel] = "<dir>";
    else tree[rel] = ReadFile(entry.path());
  }
  return tree;
}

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
    expected_ = Tree(unpacked_);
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
  std::map<std::string, std::string> expected_;
};

INSTANTIATE_TEST_SUITE_P(SameAndOtherFileSystem, PlacementTest, ::testing::Bool());

// A first install creates the install folder's parent and puts the unpacked tree there.
TEST_P(PlacementTest, FirstInstallCreatesTheFolder) {
  std::error_code ec;
  ASSERT_TRUE(MoveIntoInstallFolder(unpacked_, install_, ec)) << ec.message();
  EXPECT_FALSE(ec);
  EXPECT_EQ(Tree(install_), expected_);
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
    EXPECT_EQ(Tree(install_), expected_);
    ExpectNoSiblings();
  }
}

// When moving the new folder in fails, the old install is still there, whole.
TEST_P(PlacementTest, FailedMoveKeepsTheOldInstall) {
  for (bool exchange_unavailable : {false, true}) {
    SCOPED_TRACE(exchange_unavailable);
    testing_hooks::SetExchangeUnavailableForTesting(exchange_unavailable);
    MakeOldInstall();
    const auto old_tree = Tree(install_);
    testing_hooks::FailNextMoveInForTesting(EIO);
    std::error_code ec;
    EXPECT_FALSE(MoveIntoInstallFolder(unpacked_, install_, ec));
    EXPECT_EQ(ec, std::error_code(EIO, std::system_category()));
    EXPECT_EQ(Tree(install_), old_tree);
    ExpectNoSiblings();
  }
}

// A missing unpacked folder is (2, "windows"); a missing folder above the install folder's
// parent is an error too, and nothing is made.
TEST_P(PlacementTest, MissingFoldersAreErrors) {
  std::error_code ec;
  EXPECT_FALSE(MoveIntoInstallFolder(unpacked_.parent_path() / "nothing", install_, ec));
  EXPECT_EQ(ec, WindowsError(2));

  const fs::path deep = root_ / "missing" / "Zelvon Software" / "Zelnav";
  EXPECT_FALSE(MoveIntoInstallFolder(unpacked_, deep, ec));
  EXPECT_TRUE(ec);
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  EXPECT_EQ(Tree(unpacked_), expected_);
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
  EXPECT_EQ(Tree(install_), expected_);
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
  const auto old_tree = Tree(install_);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing_hooks::SetExchangeUnavailableForTesting(true);
    g_stop_once_there =
        GetParam() ? install_.parent_path() / (".Zelnav.new-" + std::to_string(getpid())) : "";
    testing_hooks::SetBetweenMovesHookForTesting([] {
      if (g_stop_once_there.empty() || fs::exists(g_stop_once_there)) raise(SIGSTOP);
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
  EXPECT_EQ(Tree(install_.parent_path() / (".Zelnav.old" + suffix)), old_tree);
  EXPECT_EQ(fs::exists(install_.parent_path() / (".Zelnav.new" + suffix)), GetParam());

  EXPECT_EQ(RecoverInterruptedPlacement(install_), GetParam() ? 2 : 1);
  EXPECT_EQ(Tree(install_), old_tree);
  ExpectNoSiblings();
  std::error_code ec;
  ASSERT_TRUE(MoveIntoInstallFolder(unpacked_, install_, ec)) << ec.message();
  EXPECT_EQ(Tree(install_), expected_);
  ExpectNoSiblings();
}

// Side folders of a process that still runs are never touched, nor names that only look
// alike; an install folder that is there is never replaced by an old copy.
TEST_P(PlacementTest, RecoveryLeavesLiveAndForeignFoldersAlone) {
  MakeOldInstall();
  const fs::path parent = install_.parent_path();
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::vector<std::string> kept = {".Zelnav.old-1", ".Zelnav.new-1", ".Zelnav.old-x12",
                                         ".Zelnav.old-", ".Other.old-" + dead};
  for (const std::string& name : kept) WriteFile(parent / name / "Zelvon.exe", name);
  WriteFile(parent / (".Zelnav.old-" + dead) / "Zelvon.exe", "older browser");
  const auto old_tree = Tree(install_);
  EXPECT_EQ(RecoverInterruptedPlacement(install_), 1);
  EXPECT_EQ(Tree(install_), old_tree);
  EXPECT_FALSE(fs::exists(parent / (".Zelnav.old-" + dead)));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(parent / name)) << name;
}

}  // namespace
