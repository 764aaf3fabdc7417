#include "ArchiveFixture.h"
#include "engine/Extract.h"
#include "engine/WorkFolder.h"

namespace archive_test {
namespace {

// The archive folder is the destination's parent inside a work folder (whatever follows the
// "zelnav_" prefix), else the work folder, else nothing.
TEST_F(ArchiveTest, ArchiveFolderFollowsTheWorkFolder) {
  setenv("TMPDIR", root_.c_str(), 1);
  std::error_code ec;
  EXPECT_EQ(zip::GetArchiveFolder(work_ / "unpacked_browser", ec), work_);
  EXPECT_FALSE(ec);
  EXPECT_EQ(zip::GetArchiveFolder(root_ / "elsewhere" / "unpacked", ec), GetWorkFolder(ec));
  EXPECT_FALSE(ec);
  RemoveWorkFolder();
  const fs::path random_name = root_ / "zelnav_1734071234567-Ab3xYz";
  EXPECT_EQ(zip::GetArchiveFolder(random_name / "unpacked_browser", ec), random_name);
  EXPECT_FALSE(ec);

  // Without a work folder there is no archive folder: never the shared temporary folder. (A
  // TMPDIR that is no folder counts as unset; /proc is one in which none can be made.)
  setenv("TMPDIR", "/proc", 1);
  ResetWorkFolderForTesting();
  EXPECT_EQ(zip::GetArchiveFolder(root_ / "elsewhere" / "unpacked", ec), fs::path());
  EXPECT_TRUE(ec);
  unsetenv("TMPDIR");
  ResetWorkFolderForTesting();
}

}  // namespace
}  // namespace archive_test
