#include "ArchiveFixture.h"
#include "platform/archive/SevenZip.h"

namespace archive_test {
namespace {

using platform::archive::ExtractSevenZip;
using platform::archive::FindSevenZipStart;

// The archive is found behind a stub that itself holds the signature bytes, and is streamed
// into the destination byte for byte with its statistics.
TEST_F(ArchiveTest, StreamsTheArchiveBehindAStub) {
  MakeSourceTree();
  const std::string archive = ReadFile(Pack("p.7z", "-mf=BCJ2 -m0=LZMA2"));
  const std::string stub = ReadFile("/bin/true") + std::string("7z\xBC\xAF\x27\x1C\0\x04", 8);
  WriteFile(root_ / "package.exe", stub + archive);
  EXPECT_EQ(FindSevenZipStart(root_ / "package.exe"), stub.size());

  platform::archive::ExtractRequest request;
  request.archive = root_ / "package.exe";
  request.destination = destination_;
  const auto report = ExtractSevenZip(request);
  ASSERT_TRUE(report.read_whole) << report.failure;
  EXPECT_TRUE(report.item_failures.empty());
  EXPECT_EQ(report.stats.packed_size, archive.size());
  EXPECT_EQ(report.stats.files, 5u);    // three files, one executable more, one link
  EXPECT_EQ(report.stats.folders, 4u);  // bin, empty, resources, resources/locales
  EXPECT_EQ(Snapshot(destination_), Snapshot(source_));
}

// Root files the caller holds back are complete under a temporary name, not yet in place.
TEST_F(ArchiveTest, HeldBackFilesWaitUnderATemporaryName) {
  MakeSourceTree();
  platform::archive::ExtractRequest request;
  request.archive = Pack("p.7z", "");
  request.destination = destination_;
  request.hold_back = [](std::string_view name) { return name == "Zelvon.exe"; };
  const auto report = ExtractSevenZip(request);
  ASSERT_TRUE(report.read_whole) << report.failure;
  ASSERT_EQ(report.held.size(), 1u);
  EXPECT_EQ(report.held[0].final_path, destination_ / "Zelvon.exe");
  EXPECT_FALSE(fs::exists(destination_ / "Zelvon.exe"));
  EXPECT_EQ(ReadFile(report.held[0].temporary), ReadFile(source_ / "Zelvon.exe"));
}

}  // namespace
}  // namespace archive_test
