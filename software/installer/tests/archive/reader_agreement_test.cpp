// Our own 7z reader against libarchive's: the same trees, reports and failures, on the methods
// packages are made with and on damaged copies of them; what ours does not take goes to
// libarchive's.
#include <clocale>
#include <sstream>

#include "ArchiveFixture.h"
#include "platform/archive/ArchiveError.h"
#include "platform/archive/SevenZip.h"

namespace archive_test {
namespace {

using platform::archive::ExtractReport;
using platform::archive::ExtractRequest;
using platform::archive::ReaderKind;

// What a report says, in one comparable text.
std::string Describe(const ExtractReport& report) {
  std::ostringstream out;
  out << "read_whole " << report.read_whole << ", cause " << report.cause << "\n";
  const auto& s = report.stats;
  out << "files " << s.files << ", folders " << s.folders << ", packed " << s.packed_size
      << ", unpacked " << s.unpacked_size << "\n";
  for (const auto& entry : report.entries)
    out << (entry.is_file ? "file " : "folder ") << entry.path << "\n";
  for (const auto& failure : report.item_failures)
    out << "failed " << failure.path << ": " << failure.cause << "\n";
  for (const auto& held : report.held)
    out << "held " << held.final_path.filename().string() << "\n";
  return out.str();
}

// Whether the tree would be handed on, and else why not.
std::string Outcome(const ExtractReport& report) {
  std::ostringstream out;
  if (report.read_whole && report.item_failures.empty())
    return "whole";
  if (!report.read_whole)
    return "not read whole: " + report.cause.message();
  for (const auto& failure : report.item_failures)
    out << "failed " << failure.path << ": " << failure.cause << "\n";
  return out.str();
}

// Damage near the end of an entry's data shows as that entry's failed checksum in one reader
// and as a stream that does not decode in the other, depending on how far past the entry each
// decodes; either way the tree is not handed on.
bool SameVerdict(const std::string& own, const std::string& general) {
  const auto damaged = [](const std::string& outcome) {
    return outcome.rfind("failed ", 0) == 0 ||
           outcome == "not read whole: " +
                          std::error_code(platform::archive::ArchiveErrc::kDamaged).message();
  };
  return own == general || (damaged(own) && damaged(general));
}

class ReaderAgreementTest : public ArchiveTest {
 protected:
  // libarchive's reader converts names to the locale's character set: compared in UTF-8.
  void SetUp() override {
    ArchiveTest::SetUp();
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  }
  void TearDown() override {
    std::setlocale(LC_CTYPE, "C");
    ArchiveTest::TearDown();
  }

  // Extracts `archive` with both readers into two folders; the own reader's report.
  ExtractReport ExtractBoth(const fs::path& archive, ExtractReport& general) {
    ExtractRequest request;
    request.archive = archive;
    request.hold_back = [](std::string_view name) { return name == "Zelvon.exe"; };
    request.destination = work_ / "own";
    fs::remove_all(request.destination);
    ExtractReport own = platform::archive::ExtractSevenZip(request);
    request.destination = work_ / "general";
    fs::remove_all(request.destination);
    general = platform::archive::ExtractSevenZipWithGeneralReader(request);
    EXPECT_NE(general.reader, ReaderKind::kOwn);
    return own;
  }

  // `general_reads_it` false: only our reader has the archive's method.
  void ExpectSameOutcome(const fs::path& archive,
                         ReaderKind expected_reader,
                         bool general_reads_it = true) {
    ExtractReport general;
    const ExtractReport own = ExtractBoth(archive, general);
    EXPECT_EQ(own.reader, expected_reader);
    if (general_reads_it) {
      EXPECT_EQ(Describe(own), Describe(general));
      EXPECT_EQ(Snapshot(work_ / "own"), Snapshot(work_ / "general"));
    } else {
      EXPECT_TRUE(own.read_whole && !general.read_whole) << Describe(own);
    }
    if (own.read_whole) {
      for (const auto& held : own.held)
        fs::rename(held.temporary, held.final_path);
      EXPECT_EQ(Snapshot(work_ / "own"), Snapshot(source_));
    }
  }

  // The source tree with what stresses a reader beyond MakeSourceTree's: data across many
  // blocks, an empty file, a read-only file, names beyond ASCII.
  void MakeLargerTree() {
    MakeSourceTree();
    std::string big = RandomBytes(1 << 20, 3);
    for (int i = 0; i < 5; ++i)
      big += std::string(700000, static_cast<char>('a' + i)) + RandomBytes(300000, 10 + i);
    WriteFile(source_ / "resources" / "big.dat", big);
    fs::copy_file("/bin/ls", source_ / "bin" / "tool.exe");
    WriteFile(source_ / "empty.txt", "");
    WriteFile(source_ / "resources" / "Žluťoučký kůň 🐢.txt", "kůň\n");
    WriteFile(source_ / "readonly.txt", "read only\n");
    fs::permissions(source_ / "readonly.txt", fs::perms::owner_read | fs::perms::group_read);
    // Fixed times: the archives, and so the damaged copies, come out the same on every run.
    ASSERT_EQ(Shell("find " + Quote(source_) + " -exec touch -h -d @1700000000 {} +"), 0);
  }
};

// Every method the packages use is read by our own reader, with libarchive's results; the
// others are left to libarchive's.
TEST_F(ReaderAgreementTest, SameTreesAndReports) {
  MakeLargerTree();
  const struct {
    const char* name;
    const char* switches;
    ReaderKind reader;
    bool general_reads_it = true;
  } rows[] = {
      {"lzma2", "-m0=LZMA2", ReaderKind::kOwn},
      // The executables' folder is x86 + LZMA, which ours leaves to libarchive's.
      {"lzma", "-m0=LZMA", ReaderKind::kGeneral},
      {"lzma-no-converter", "-m0=LZMA -mf=off", ReaderKind::kOwn},
      {"bcj2", "-mf=BCJ2 -m0=LZMA2", ReaderKind::kOwn},
      {"bcj2-four-streams", "-m0=BCJ2 -m1=LZMA2 -m2=LZMA -m3=LZMA -mb0s0:1 -mb0s1:2 -mb0s2:3",
       ReaderKind::kOwn},
      {"x86", "-mf=BCJ -m0=LZMA2", ReaderKind::kOwn},
      // libarchive 3.6 decodes this converter wrongly.
      {"arm64", "-mf=ARM64 -m0=LZMA2", ReaderKind::kOwn, false},
      {"delta", "-mf=Delta:4 -m0=LZMA2", ReaderKind::kOwn},
      {"stored", "-mx0", ReaderKind::kOwn},
      {"non-solid", "-m0=LZMA2 -ms=off", ReaderKind::kOwn},
      {"small-solid-blocks", "-m0=LZMA2 -ms=2f", ReaderKind::kOwn},
      {"plain-header", "-m0=LZMA2 -mhc=off", ReaderKind::kOwn},
      {"bzip2", "-m0=BZip2", ReaderKind::kGeneral},
      {"ppmd", "-m0=PPMd", ReaderKind::kGeneral},
      {"encrypted", "-pSECRET", ReaderKind::kGeneral},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectSameOutcome(Pack(std::string(row.name) + ".7z", row.switches), row.reader,
                      row.general_reads_it);
  }

  // The installer runs in the C locale, where our reader still writes every name as stored.
  std::setlocale(LC_CTYPE, "C");
  ExtractRequest request;
  request.archive = root_ / "bcj2.7z";
  request.destination = destination_;
  const ExtractReport report = platform::archive::ExtractSevenZip(request);
  EXPECT_TRUE(report.read_whole && report.item_failures.empty()) << Describe(report);
  EXPECT_EQ(Snapshot(destination_), Snapshot(source_));
}

// Damaged copies fail the same way with either reader: a byte changed anywhere, or the
// archive cut short. Neither hands on a tree the other refuses; an archive that is not read
// whole fails for the same cause. (Where a stream stops decoding, libarchive's reader, which
// decodes ahead of the entry it hands over, may stop at an earlier entry than ours.)
TEST_F(ReaderAgreementTest, SameFailures) {
  MakeLargerTree();
  for (const char* switches :
       {"-mf=BCJ2 -m0=LZMA2", "-m0=LZMA -mf=off -ms=off -mhc=off", "-m0=LZMA2 -ms=off -mhc=off"}) {
    SCOPED_TRACE(switches);
    const std::string bytes = ReadFile(Pack("good.7z", switches));
    fs::remove(root_ / "good.7z");
    std::vector<std::string> damaged;
    // Across the whole archive, and closely over its end: the small streams and the headers.
    std::vector<std::size_t> positions;
    for (std::size_t at = 32; at < bytes.size(); at += bytes.size() / 23)
      positions.push_back(at);
    for (std::size_t at = bytes.size() - 3000; at < bytes.size(); at += 97)
      positions.push_back(at);
    // The last bytes of the packed streams, just before the header: where a decoder that
    // knows its output's size checks that the data ends cleanly.
    std::uint64_t header_offset = 0;
    for (int i = 7; i >= 0; --i)
      header_offset = header_offset << 8 | static_cast<unsigned char>(bytes[12 + i]);
    for (std::size_t k = 1; k <= 6; ++k)
      positions.push_back(32 + header_offset - k);
    for (const std::size_t at : positions) {
      std::string copy = bytes;
      copy[at] = static_cast<char>(copy[at] ^ 0x5A);
      damaged.push_back(copy);
    }
    for (const std::size_t cut : {bytes.size() / 3, bytes.size() - 40})
      damaged.push_back(bytes.substr(0, cut));
    for (std::size_t i = 0; i < damaged.size(); ++i) {
      SCOPED_TRACE(i);
      WriteFile(root_ / "damaged.7z", damaged[i]);
      ExtractReport general;
      const ExtractReport own = ExtractBoth(root_ / "damaged.7z", general);
      EXPECT_PRED2(SameVerdict, Outcome(own), Outcome(general));
    }
  }
}

}  // namespace
}  // namespace archive_test
