#include <cstdint>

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

// Sends the data of files of at least `size` bytes through the write-behind thread while it
// lives.
class WriteBehindFrom {
 public:
  explicit WriteBehindFrom(std::uint64_t size) {
    platform::archive::SetWriteBehindFromForTesting(size);
  }
  ~WriteBehindFrom() { platform::archive::SetWriteBehindFromForTesting(0); }
};

// What the caller of ExtractSevenZip sees, with held files named relative to the destination.
std::string Describe(const platform::archive::ExtractReport& report, const fs::path& destination) {
  std::string text = std::string(report.read_whole ? "whole" : "not whole") + "; " + report.failure;
  const auto& stats = report.stats;
  text += "; " + std::to_string(stats.archives) + " " + std::to_string(stats.files) + " " +
          std::to_string(stats.folders) + " " + std::to_string(stats.packed_size) + " " +
          std::to_string(stats.unpacked_size);
  for (const auto& entry : report.entries)
    text += "; " + entry.path + (entry.is_file ? "" : "/");
  for (const auto& failure : report.item_failures)
    text += "; failed " + failure;
  for (const auto& held : report.held)
    text += "; held " + held.final_path.lexically_relative(destination).string();
  return text;
}

// Files written by the write-behind thread come out as the decoding thread writes them itself:
// the same tree and the same report for whole packages, solid or not, and for damaged ones (a
// checksum error in a large file leaves nothing of it; a cut or garbled stream fails the same
// way). Large files span many buffers of the ring, so the decoder waits for the writer.
TEST_F(ArchiveTest, WriteBehindGivesTheSameTreeAndReport) {
  MakeSourceTree();
  const std::string marker = "LARGE-FILE-MARKER";
  WriteFile(source_ / "resources" / "large.pak", marker + RandomBytes(6 << 20, 7) + marker);
  WriteFile(source_ / "bin" / "zeros.bin", std::string(3 << 20, '\0'));
  const std::string stored = ReadFile(Pack("stored.7z", "-mx0"));
  const std::string lzma2 = ReadFile(Pack("lzma2.7z", "-m0=LZMA2"));
  std::string checksum = stored;
  const std::size_t at = checksum.find(marker);
  ASSERT_NE(at, std::string::npos);
  checksum[at + (3 << 20)] ^= 0x01;
  std::string garbled = lzma2;
  for (std::size_t i = 0; i < 64; ++i)
    garbled[garbled.size() / 2 + i] ^= 0x5A;
  const std::vector<std::pair<std::string, std::string>> packages = {
      {"bcj2", ReadFile(Pack("bcj2.7z", "-mf=BCJ2 -m0=LZMA2"))},
      {"non-solid", ReadFile(Pack("non-solid.7z", "-m0=LZMA2 -ms=off"))},
      {"stored", stored},
      {"checksum error", checksum},
      {"cut", lzma2.substr(0, lzma2.size() * 2 / 3)},
      {"garbled stream", garbled},
  };
  for (const auto& [name, bytes] : packages) {
    SCOPED_TRACE(name);
    WriteFile(root_ / (name + ".pkg"), bytes);
    platform::archive::ExtractRequest request;
    request.archive = root_ / (name + ".pkg");
    request.hold_back = [](std::string_view held) { return held == "Zelvon.exe"; };
    request.destination = work_ / (name + "-inline");
    platform::archive::ExtractReport inline_report;
    {
      WriteBehindFrom never(UINT64_MAX);
      inline_report = platform::archive::ExtractSevenZip(request);
    }
    const fs::path inline_destination = request.destination;
    request.destination = work_ / (name + "-behind");
    platform::archive::ExtractReport behind_report;
    {
      WriteBehindFrom always(1);
      behind_report = platform::archive::ExtractSevenZip(request);
    }
    EXPECT_EQ(Describe(behind_report, request.destination),
              Describe(inline_report, inline_destination));
    EXPECT_EQ(Snapshot(request.destination), Snapshot(inline_destination));
    if (name == "checksum error") {
      EXPECT_EQ(behind_report.item_failures.size(), 1u);
      EXPECT_FALSE(fs::exists(request.destination / "resources" / "large.pak"));
    } else if (name == "cut" || name == "garbled stream") {
      EXPECT_FALSE(behind_report.read_whole && behind_report.item_failures.empty());
    } else {
      ASSERT_TRUE(behind_report.read_whole) << behind_report.failure;
      ASSERT_EQ(behind_report.held.size(), 1u);
      fs::rename(behind_report.held[0].temporary, behind_report.held[0].final_path);
      EXPECT_EQ(Snapshot(request.destination), Snapshot(source_));
    }
  }
}

}  // namespace
}  // namespace archive_test
