#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/fs/CopyTree.h"
#include "platform/fs/RemoveTree.h"
#include "support/Files.h"
#include "support/TempRoot.h"

// Removing and copying whole trees: read-only folders, links, and depths far beyond the
// descriptors a process may hold.
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 65534;
constexpr int kDepth = 1500;
constexpr rlim_t kFewDescriptors = 64;

using test_support::Mode;

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(root_, fs::perms::all);
    owner_ = geteuid() == 0 ? kOtherUid : geteuid();
  }
  void TearDown() override {
    std::error_code ignored;
    (void)platform::fs::RemoveTree(root_, ignored);
  }

  // Makes `path` and the folders to it that are missing, each the owner's.
  void Make(const fs::path& path) const {
    fs::path walked;
    for (const fs::path& part : path) {
      walked /= part;
      if (mkdir(walked.c_str(), 0755) == 0) {
        ASSERT_EQ(lchown(walked.c_str(), owner_, owner_), 0);
      }
    }
  }
  void Write(const fs::path& path, const std::string& text) const {
    std::ofstream(path) << text;
    ASSERT_EQ(lchown(path.c_str(), owner_, owner_), 0);
  }

  // A tree with a read-only folder, one nobody may even list, a link out of the tree and a
  // chain kDepth folders deep with a read-only folder in its middle; returns its deepest folder.
  fs::path MakeTree(const fs::path& top) const {
    Make(top / "locked");
    Write(top / "locked" / "inside.dat", "locked");
    Make(top / "closed");
    Write(top / "closed" / "inside.dat", "closed");
    Make(root_ / "outside");
    Write(root_ / "outside" / "kept.dat", "kept");
    fs::create_symlink(root_ / "outside", top / "link");
    fs::path deep = top / "deep";
    fs::path middle;
    for (int i = 0; i < kDepth; ++i) {
      deep /= "d";
      if (i == kDepth / 2)
        middle = deep;
    }
    Make(deep);
    Write(deep / "bottom.dat", "bottom");
    EXPECT_EQ(chmod(middle.c_str(), 0555), 0);
    EXPECT_EQ(chmod((top / "locked").c_str(), 0555), 0);
    EXPECT_EQ(chmod((top / "closed").c_str(), 0), 0);
    return deep;
  }

  // Runs `body` in a forked child that may hold at most kFewDescriptors descriptors, as the
  // tree's owner (an ordinary account when the tests run as root: permission bits do not hold
  // for root); true when `body` did.
  bool InChild(const std::function<bool()>& body) const {
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit limit{kFewDescriptors, kFewDescriptors};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(2);
      if (geteuid() == 0 && (setgid(owner_) != 0 || setuid(owner_) != 0))
        _exit(3);
      _exit(body() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  test_support::TempRoot temp_{"zelvon-tree-"};
  const fs::path root_ = temp_.path();
  uid_t owner_ = 0;
};

// A tree with read-only and closed folders, a link out and a chain 1500 folders deep goes as a
// whole, by its owner, with at most 64 descriptors; what the link points at stays.
TEST_F(TreeTest, RemoveTreeTakesReadOnlyAndDeepFolders) {
  const fs::path top = root_ / "tree";
  MakeTree(top);
  EXPECT_TRUE(InChild([&] {
    std::error_code ec;
    return platform::fs::RemoveTree(top, ec) && !ec;
  }));
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "kept.dat"));

  // A file or a link alone, and a path that is not there.
  Write(root_ / "file", "x");
  fs::create_symlink(root_ / "outside", root_ / "alone");
  for (const char* name : {"file", "alone", "missing"}) {
    std::error_code ec;
    EXPECT_TRUE(platform::fs::RemoveTree(root_ / name, ec)) << name << ": " << ec.message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / name))) << name;
  }
  EXPECT_TRUE(fs::exists(root_ / "outside" / "kept.dat"));
}

// A chain 1500 folders deep with a read-only folder in it is copied whole with at most 64
// descriptors, modes and the link as they were.
TEST_F(TreeTest, CopyTreeOfAnyDepth) {
  const fs::path top = root_ / "tree";
  const fs::path deep = MakeTree(top);
  ASSERT_EQ(chmod((top / "closed").c_str(), 0755), 0);  // copying reads every folder
  const fs::path copy = root_ / "copy";
  EXPECT_TRUE(InChild([&] {
    std::error_code ec;
    return platform::fs::CopyTree(top, copy, ec) && !ec;
  }));
  const fs::path copied_deep = copy / deep.lexically_relative(top);
  std::ifstream bottom(copied_deep / "bottom.dat");
  std::string text;
  std::getline(bottom, text);
  EXPECT_EQ(text, "bottom");
  EXPECT_EQ(Mode(copy / "locked"), 0555u);
  fs::path middle = copy / "deep";
  for (int i = 0; i <= kDepth / 2; ++i)
    middle /= "d";
  EXPECT_EQ(Mode(middle), 0555u);
  EXPECT_EQ(fs::read_symlink(copy / "link"), root_ / "outside");
}

}  // namespace
