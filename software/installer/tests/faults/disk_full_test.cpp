#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "ChildProcess.h"
#include "SilentInstallFixture.h"
#include "platform/archive/SevenZip.h"
#include "support/RecordedRequests.h"
#include "tests/archive/ArchiveFixture.h"

namespace {

namespace fs = std::filesystem;
using archive_test::ArchiveTest;

class DiskFullTest : public ArchiveTest {};

const std::error_code kFileTooLarge(EFBIG, std::system_category());

// A disk that fills up while the package is unpacked makes the whole extraction fail, and no
// file of the tree is left half-written or under a temporary name: a browser with files
// missing must never count as extracted.
TEST_F(DiskFullTest, ExtractionFailsWhenTheDiskFills) {
  MakeSourceTree();
  // 4 MiB that pack to a few KiB: the archive fits under the limit, the file does not.
  archive_test::WriteFile(source_ / "resources" / "big.pak", std::string(4 << 20, '\0'));
  const fs::path archive = Pack("package.7z", "-m0=lzma2");
  ASSERT_LT(fs::file_size(archive), 1u << 20);

  const int outcome = faults::RunWithFileSizeLimit(1 << 20, [&] {
    platform::archive::ExtractRequest request;
    request.archive = archive;
    request.destination = destination_;
    const platform::archive::ExtractReport report = platform::archive::ExtractSevenZip(request);
    if (report.read_whole)
      return 1;
    return report.cause == kFileTooLarge &&
                   report.failure.find("File too large") != std::string::npos
               ? 0
               : 2;
  });
  EXPECT_EQ(outcome, 0) << "1: reported as read whole; 2: cause or failure does not say why";
  EXPECT_FALSE(fs::exists(destination_ / "resources" / "big.pak"));
  for (const auto& [path, what] : archive_test::Snapshot(destination_))
    EXPECT_EQ(path.find(".zelvon-"), std::string::npos) << path;
}

// The decoding stops at the write that meets the limit: the rest of a large file is not read
// and unpacked only to be thrown away.
TEST_F(DiskFullTest, ExtractionStopsReadingAtTheFirstFailedWrite) {
  MakeSourceTree();
  archive_test::WriteFile(source_ / "resources" / "big.pak",
                          archive_test::RandomBytes(16 << 20, 5));
  const fs::path archive = Pack("package.7z", "-mx0");
  const std::uint64_t archive_size = fs::file_size(archive);
  const int outcome = faults::RunWithFileSizeLimit(1 << 20, [&] {
    std::uint64_t most_read = 0;
    platform::archive::ExtractRequest request;
    request.archive = archive;
    request.destination = destination_;
    request.on_completed = [&](std::uint64_t read) { most_read = std::max(most_read, read); };
    const platform::archive::ExtractReport report = platform::archive::ExtractSevenZip(request);
    if (report.read_whole || report.cause != kFileTooLarge)
      return 1;
    return most_read < archive_size / 4 ? 0 : 2;
  });
  EXPECT_EQ(outcome, 0) << "1: not the failure expected; 2: read on after the failed write";
  EXPECT_FALSE(fs::exists(destination_ / "resources" / "big.pak"));
}

// The same limit with room for every file extracts the whole tree: the limit itself is no
// failure.
TEST_F(DiskFullTest, ExtractionWithRoomSucceedsUnderTheLimit) {
  MakeSourceTree();
  const fs::path archive = Pack("package.7z", "-m0=lzma2");
  const int outcome = faults::RunWithFileSizeLimit(1 << 20, [&] {
    platform::archive::ExtractRequest request;
    request.archive = archive;
    request.destination = destination_;
    const platform::archive::ExtractReport report = platform::archive::ExtractSevenZip(request);
    return report.read_whole && report.item_failures.empty() ? 0 : 1;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(archive_test::Snapshot(destination_), archive_test::Snapshot(source_));
}

// The whole install under the limit: the install fails with the extraction's code, and its
// error report names the full disk as the cause, so that it is told apart from a damaged
// package.
class DiskFullInstallTest : public faults::SilentInstallFixture {};

TEST_F(DiskFullInstallTest, ReportNamesTheFullDisk) {
  MakeBrowserPackage(4 << 20);  // 4 MiB of zeros: the package is small, the file is not
  ASSERT_LT(fs::file_size(package()), 1u << 20);
  StartServer();
  std::string errors;
  EXPECT_EQ(
      Run(errors, true, "", "sh -c 'trap \"\" XFSZ; exec prlimit --fsize=1048576 \"$0\" \"$@\"' "),
      0);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): zip 1"), std::string::npos)
      << errors;
  const auto reports = test_support::ReportExtras(root_ / "server", "Silent install error (/S)");
  ASSERT_EQ(reports.size(), 1u) << errors;
  EXPECT_EQ(reports[0].value("Cause", ""), "system 27") << reports[0].dump();
  EXPECT_FALSE(BrowserInstalled());
}

// A temporary folder with no room for even one more folder (a private file system out of
// inodes mounted over it): the work folder cannot be made, and the failure is the one of a
// package that cannot be written (zip 2, which asks the user to check the disk) with the full
// disk as its cause, not a bare system error.
TEST_F(DiskFullInstallTest, NoRoomForTheWorkFolderAsksToCheckTheDisk) {
  if (geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and mount namespaces";
  MakeBrowserPackage(1024);
  StartServer();
  const std::string full_tmp =
      "unshare -m sh -c 'mount -t tmpfs -o size=64k,nr_inodes=1 tmpfs \"$TMPDIR\" || exit 99; "
      "exec \"$0\" \"$@\"' ";
  std::string errors;
  EXPECT_EQ(Run(errors, true, "", full_tmp), 0);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): zip 2"), std::string::npos)
      << errors;
  const auto reports = test_support::ReportExtras(root_ / "server", "Silent install error (/S)");
  ASSERT_EQ(reports.size(), 1u) << errors;
  EXPECT_EQ(reports[0].value("Cause", ""), "system 28") << reports[0].dump();
  EXPECT_FALSE(BrowserInstalled());
}

}  // namespace
