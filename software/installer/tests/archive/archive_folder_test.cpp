#include "ArchiveFixture.h"
#include "engine/Extract.h"
#include "engine/WorkFolder.h"

namespace archive_test {
namespace {

// The archive folder is the destination's parent inside a work folder, else the work folder.
TEST_F(ArchiveTest, ArchiveFolderFollowsTheWorkFolder) {
  setenv("TMPDIR", root_.c_str(), 1);
  std::error_code ec;
  EXPECT_EQ(zip::GetArchiveFolder(work_ / "unpacked_browser", ec), work_);
  EXPECT_FALSE(ec);
  EXPECT_EQ(zip::GetArchiveFolder(root_ / "elsewhere" / "unpacked", ec), GetWorkFolder(ec));
  EXPECT_FALSE(ec);
  RemoveWorkFolder();
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace archive_test
