#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "ArchiveFixture.h"
#include "platform/archive/ArchiveError.h"
#include "platform/archive/ByteStreams.h"
#include "platform/archive/SevenZip.h"
#include "support/Poll.h"

namespace archive_test {
namespace {

using platform::archive::ArchiveErrc;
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

// Every failure names its cause: an errno for what the file system refused, the archive
// category for what the archive itself holds. Whole-archive causes stop the reading; item
// causes skip the item.
TEST_F(ArchiveTest, FailuresNameTheirCause) {
  MakeSourceTree();
  // A copy of `archive` named `name` with the byte at `at` changed.
  const auto flip = [this](const fs::path& archive, const std::string& name, std::size_t at) {
    std::string bytes = ReadFile(archive);
    bytes.at(at) ^= 0x01;
    WriteFile(root_ / name, bytes);
    return root_ / name;
  };
  const std::string marker = "MARKER-" + std::string(5000, 'm');
  WriteFile(source_ / "resources" / "stored.dat", marker);
  const fs::path plain = Pack("plain.7z", "-mx0");
  const fs::path packed = Pack("packed.7z", "-m0=lzma2");
  WriteFile(root_ / "foreign.7z", RandomBytes(100000, 7));
  ASSERT_EQ(Shell("cd " + Quote(source_) + " && bsdtar --format 7zip -cf " +
                  Quote(root_ / "long.7z") + " -s ',^resources/readme.txt$,resources/" +
                  std::string(300, 'n') + ",' Zelvon.exe resources"),
            0);
  std::stop_source stopped;
  stopped.request_stop();

  struct Row {
    const char* what;
    fs::path archive;
    bool read_whole;
    std::error_code cause;  // of the archive when not read whole, else of the first item
    std::stop_token stop = {};
  };
  const Row rows[] = {
      {"not a 7z archive", root_ / "foreign.7z", false, ArchiveErrc::kNotSevenZip},
      {"damaged headers", flip(packed, "headers.7z", fs::file_size(packed) - 1), false,
       ArchiveErrc::kDamaged},
      // The size of the first compressed chunk, just behind the 32-byte start header.
      {"damaged data", flip(packed, "data.7z", 33), false, ArchiveErrc::kDamaged},
      {"checksum mismatch", flip(plain, "checksum.7z", ReadFile(plain).find(marker) + 1000), true,
       ArchiveErrc::kChecksum},
      // A link is made only from a target that passes its checksum.
      {"damaged link target",
       flip(plain, "link.7z", ReadFile(plain).find("resources/readme.txt") + 3), true,
       ArchiveErrc::kChecksum},
      {"encrypted headers", Pack("encrypted.7z", "-pSECRET -mhe=on"), false,
       ArchiveErrc::kEncrypted},
      {"name the file system refuses", root_ / "long.7z", true,
       std::error_code(ENAMETOOLONG, std::system_category())},
      {"stopped", plain, false, ArchiveErrc::kStopped, stopped.get_token()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(destination_);
    platform::archive::ExtractRequest request;
    request.archive = row.archive;
    request.destination = destination_;
    request.stop = row.stop;
    const auto report = ExtractSevenZip(request);
    ASSERT_EQ(report.read_whole, row.read_whole) << report.failure;
    if (row.read_whole) {
      ASSERT_FALSE(report.item_failures.empty());
      EXPECT_EQ(report.item_failures[0].cause, row.cause) << report.item_failures[0].detail;
    } else {
      EXPECT_EQ(report.cause, row.cause) << report.failure;
    }
  }
}

// Bytes i % 253, counting what was taken from it.
class CountedStream final : public platform::archive::ByteStream {
 public:
  explicit CountedStream(std::uint64_t size) : ByteStream(size) {}
  std::atomic<std::uint64_t> taken{0};

 private:
  std::ptrdiff_t Produce(std::span<std::uint8_t> out) override {
    const std::uint64_t at = taken.load();
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<std::uint8_t>((at + i) % 253);
    taken += out.size();
    return static_cast<std::ptrdiff_t>(out.size());
  }
};

// The decoding runs ahead of the reader by as many blocks as it is given, no more, and what the
// reader takes is the input, in order.
TEST(ReadAheadTest, RunsAheadByItsBlocksAndNoFurther) {
  constexpr std::uint64_t kMiB = 1 << 20;
  for (const std::size_t blocks : {std::size_t{1}, std::size_t{6}}) {
    SCOPED_TRACE(blocks);
    auto input = std::make_unique<CountedStream>(20 * kMiB);
    const CountedStream& counted = *input;
    auto ahead = platform::archive::ReadAhead(std::move(input), blocks);
    EXPECT_TRUE(test_support::PollUntil([&] { return counted.taken == blocks * kMiB; },
                                        std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(counted.taken, blocks * kMiB);

    std::vector<std::uint8_t> out(20 * kMiB);
    std::size_t read = 0;
    while (read < out.size()) {
      const std::ptrdiff_t n = ahead->Read(std::span(out).subspan(read));
      ASSERT_GT(n, 0);
      read += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(ahead->Read(std::span(out).first(1)), 0);
    for (std::size_t i = 0; i < out.size(); i += 4099)
      ASSERT_EQ(out[i], i % 253) << i;
  }
}

}  // namespace
}  // namespace archive_test
