#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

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

}  // namespace
