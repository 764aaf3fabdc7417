#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/PrivateFiles.h"
#include "support/Files.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::fs;

constexpr uid_t kOtherUid = 65534;

using test_support::Mode;
using test_support::ReadFile;
using test_support::WriteFile;

class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "target");
    WriteFile(root_ / "target" / "file", "target");
  }

  // Everything in `folder`, names only.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  test_support::TempRoot temp_{"zelvon-fs-"};
  const fs::path root_ = temp_.path();
};

// A private folder is a real folder of ours that nobody else can write. Making one accepts our
// own folder (narrowed to 0700) and refuses a link, a file and another account's folder,
// leaving each as it was.
TEST_F(PrivateFilesTest, PrivateFolderRefusesWhatIsNotOurs) {
  std::error_code ec;
  ASSERT_TRUE(MakePrivateFolder(root_ / "new", ec)) << ec.message();
  EXPECT_EQ(Mode(root_ / "new"), 0700u);
  EXPECT_TRUE(IsPrivateFolder(root_ / "new"));

  fs::create_directory(root_ / "open");
  fs::permissions(root_ / "open", fs::perms::all);
  EXPECT_FALSE(IsPrivateFolder(root_ / "open"));
  ASSERT_TRUE(MakePrivateFolder(root_ / "open", ec)) << ec.message();
  EXPECT_EQ(Mode(root_ / "open"), 0700u);

  fs::permissions(root_ / "target", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(root_ / "target", root_ / "link");
  WriteFile(root_ / "file", "x");
  std::vector<const char*> refused = {"link", "file"};
  if (geteuid() == 0) {
    fs::create_directory(root_ / "foreign");
    ASSERT_EQ(chown((root_ / "foreign").c_str(), kOtherUid, kOtherUid), 0);
    fs::permissions(root_ / "foreign", fs::perms::owner_all, fs::perm_options::replace);
    refused.push_back("foreign");
  }
  for (const char* name : refused) {
    EXPECT_FALSE(IsPrivateFolder(root_ / name)) << name;
    ec.clear();
    EXPECT_FALSE(MakePrivateFolder(root_ / name, ec)) << name;
    EXPECT_EQ(ec, std::errc::file_exists) << name;
  }
  EXPECT_TRUE(fs::is_symlink(root_ / "link"));
  EXPECT_EQ(ReadFile(root_ / "file"), "x");
  if (geteuid() == 0) {
    EXPECT_EQ(fs::status(root_ / "foreign").permissions(), fs::perms::owner_all);
  }
  EXPECT_FALSE(IsPrivateFolder(root_ / "missing"));
}

// A unique folder is new, 0700 and unguessable each time; it is never an existing name.
TEST_F(PrivateFilesTest, UniqueFolderIsNewAndPrivate) {
  std::error_code ec;
  const fs::path first = MakeUniquePrivateFolder(root_, "zelnav_1-", ec);
  const fs::path second = MakeUniquePrivateFolder(root_, "zelnav_1-", ec);
  ASSERT_FALSE(first.empty()) << ec.message();
  ASSERT_FALSE(second.empty()) << ec.message();
  EXPECT_NE(first, second);
  for (const fs::path& made : {first, second}) {
    EXPECT_EQ(made.parent_path(), root_);
    EXPECT_EQ(made.filename().string().rfind("zelnav_1-", 0), 0u);
    EXPECT_EQ(made.filename().string().size(), 9u + 6u);
    EXPECT_TRUE(IsPrivateFolder(made));
    EXPECT_EQ(Mode(made), 0700u);
  }
  EXPECT_TRUE(MakeUniquePrivateFolder(root_ / "missing", "zelnav_", ec).empty());
  EXPECT_EQ(ec, std::error_code(ENOENT, std::system_category()));
}

// An atomic write replaces a link at its path instead of writing through it, gives the file the
// mode asked for, and on failure leaves nothing behind.
TEST_F(PrivateFilesTest, AtomicWriteNeverFollowsALinkAndLeavesNothingOnFailure) {
  std::error_code ec;
  fs::create_symlink(root_ / "target" / "file", root_ / "planted");
  ASSERT_TRUE(WriteFileAtomically(root_ / "planted", std::string_view("ours"), 0600, ec))
      << ec.message();
  EXPECT_FALSE(fs::is_symlink(root_ / "planted"));
  EXPECT_EQ(ReadFile(root_ / "planted"), "ours");
  EXPECT_EQ(Mode(root_ / "planted"), 0600u);
  EXPECT_EQ(ReadFile(root_ / "target" / "file"), "target");

  // The name is a folder: the rename fails, the temporary file goes.
  fs::create_directory(root_ / "busy");
  const std::set<std::string> before = Names(root_);
  EXPECT_FALSE(WriteFileAtomically(root_ / "busy", std::string_view("x"), 0600, ec));
  EXPECT_TRUE(ec);
  EXPECT_EQ(Names(root_), before);
  ec.clear();
  EXPECT_FALSE(WriteFileAtomically(root_ / "missing" / "file", std::string_view("x"), 0600, ec));
  EXPECT_EQ(ec, std::error_code(ENOENT, std::system_category()));
}

// A lock is held by one open file description at a time, in this process or another, and is
// free again once its holder has ended; a link at the lock's path is refused.
TEST_F(PrivateFilesTest, LockIsExclusiveAndRefusesALink) {
  const fs::path path = root_ / "lock";
  std::error_code ec;
  UniqueFd held = TryLockFile(path, ec);
  ASSERT_TRUE(held) << ec.message();
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_FALSE(TryLockFile(path, ec));
  EXPECT_EQ(ec, std::errc::operation_would_block);

  const pid_t child = fork();
  if (child == 0) {
    std::error_code child_error;
    _exit(TryLockFile(path, child_error)                    ? 0
          : child_error == std::errc::operation_would_block ? 1
                                                            : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1);

  held.Reset();
  ec.clear();
  EXPECT_TRUE(TryLockFile(path, ec)) << ec.message();

  fs::create_symlink(root_ / "target" / "file", root_ / "linked-lock");
  EXPECT_FALSE(TryLockFile(root_ / "linked-lock", ec));
  EXPECT_EQ(ec, std::error_code(ELOOP, std::system_category()));
  EXPECT_EQ(ReadFile(root_ / "target" / "file"), "target");
}

// The walk from a top folder down: each existing folder must be ours or root's and writable by
// no one else (group write only for our own private group); a link below the top, a file or a
// path outside the top is refused; a missing folder ends the walk; the top may be a link.
TEST_F(PrivateFilesTest, SecureFoldersFromTheTopDown) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give folders to another account";
  const fs::path top = root_ / "top";
  const fs::path bottom = top / "a" / "b";
  fs::create_directories(bottom);
  for (const fs::path& folder : {top, top / "a", bottom})
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  std::error_code ec;
  EXPECT_TRUE(CheckSecureFolders(top, bottom / "missing" / "deeper", ec)) << ec.message();
  fs::create_directory_symlink(top, root_ / "top-link");
  EXPECT_TRUE(CheckSecureFolders(root_ / "top-link", root_ / "top-link" / "a", ec)) << ec.message();

  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  struct Row {
    const char* name;
    std::function<void()> change;
    int error;  // 0: accepted
  };
  const Row rows[] = {
      {"group write of our own private group",
       [&] {
         ASSERT_EQ(lchown((top / "a").c_str(), geteuid(), user->pw_gid), 0);
         fs::permissions(top / "a", fs::perms::owner_all | fs::perms::group_all,
                         fs::perm_options::replace);
       },
       0},
      {"group write of another group",
       [&] {
         ASSERT_EQ(lchown((top / "a").c_str(), geteuid(), kOtherUid), 0);
         fs::permissions(top / "a", fs::perms::owner_all | fs::perms::group_all,
                         fs::perm_options::replace);
       },
       EPERM},
      {"others may write", [&] { fs::permissions(bottom, fs::perms::all); }, EPERM},
      {"another account's", [&] { ASSERT_EQ(lchown(bottom.c_str(), kOtherUid, kOtherUid), 0); },
       EPERM},
      {"a link below the top",
       [&] {
         fs::remove_all(top / "a");
         fs::create_directory_symlink(root_ / "target", top / "a");
       },
       ELOOP},
      {"a file", [&] { WriteFile(top / "a", "x"); }, ENOTDIR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(top / "a");
    fs::create_directories(bottom);
    for (const fs::path& folder : {top / "a", bottom})
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    if (std::string(row.name) == "a file")
      fs::remove_all(top / "a");
    row.change();
    EXPECT_EQ(CheckSecureFolders(top, bottom, ec), row.error == 0);
    EXPECT_EQ(ec, row.error == 0 ? std::error_code()
                                 : std::error_code(row.error, std::system_category()));
  }
  EXPECT_FALSE(CheckSecureFolders(top / "a", root_ / "elsewhere", ec));
  EXPECT_EQ(ec, std::error_code(EINVAL, std::system_category()));
}

}  // namespace
