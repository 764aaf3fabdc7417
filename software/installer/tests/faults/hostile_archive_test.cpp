#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "SilentInstallFixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::ReadFile;
using test_support::Shell;
using test_support::Snapshot;
using test_support::WriteFile;

// 7z's number form: 0xFF and eight little-endian bytes (valid for any value).
void AppendNumber(std::string& out, std::uint64_t value) {
  out += static_cast<char>(0xFF);
  for (int i = 0; i < 8; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AppendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A 7z archive written by hand: one stored ("copy") file named `name` whose data are `data`
// but whose header announces `announced` bytes; with no name, an archive without any entry.
std::string HandMadeArchive(const std::string& name,
                            const std::string& data,
                            std::uint64_t announced) {
  std::string header;
  if (!name.empty()) {
    header += '\x01';  // header
    header += '\x04';  // main streams
    header += '\x06';  // pack info: position 0, one stream of data.size() bytes
    AppendNumber(header, 0);
    AppendNumber(header, 1);
    header += '\x09';
    AppendNumber(header, data.size());
    header += '\x00';
    header += '\x07';  // unpack info: one folder of one copy coder
    header += '\x0B';
    AppendNumber(header, 1);
    header += '\x00';
    AppendNumber(header, 1);
    header += '\x01';  // coder id size 1, simple
    header += '\x00';  // copy
    header += '\x0C';  // the folder's unpacked size
    AppendNumber(header, announced);
    header += '\x00';
    header += '\x00';  // end of streams
    header += '\x05';  // files: one, with its name
    AppendNumber(header, 1);
    header += '\x11';
    std::string utf16 = std::string(1, '\x00');  // not external
    for (const char c : name)
      utf16 += std::string{c, '\x00'};
    utf16 += std::string(2, '\x00');
    AppendNumber(header, utf16.size());
    header += utf16;
    header += '\x00';
    header += '\x00';
  }
  std::string start;  // next header's offset, size and checksum
  AppendLittleEndian(start, name.empty() ? 0 : data.size(), 8);
  AppendLittleEndian(start, header.size(), 8);
  AppendLittleEndian(start, header.empty() ? 0 : Crc32(header), 4);
  std::string archive = "7z\xBC\xAF\x27\x1C";
  archive += std::string{'\x00', '\x04'};
  AppendLittleEndian(archive, Crc32(start), 4);
  archive += start;
  if (!name.empty())
    archive += data + header;
  return archive;
}

class HostileArchiveTest : public faults::SilentInstallFixture {
 protected:
  void MakeOldInstall() {
    WriteFile(install_ / "Zelvon.exe", "old browser");
    old_tree_ = Snapshot(install_);
  }

  // One silent run that must end with 0, without a sanitizer finding; its standard error.
  std::string RunOnce() {
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
    return errors;
  }

  std::map<std::string, std::string> old_tree_;
};

// Entries that try to leave the install folder ("..", an absolute path, links leading out and
// a file stored beneath such a link) are refused: nothing is written outside, and the package
// as a whole fails with an archive error, so the old browser stays.
TEST_F(HostileArchiveTest, EntriesThatLeaveTheFolderAreRefused) {
  const fs::path evil = root_ / "evil";
  const fs::path outside = root_ / "outside";
  fs::create_directories(evil / "dd");
  fs::create_directories(outside);
  fs::copy_file("/bin/true", evil / "Zelvon.exe");
  WriteFile(evil / "good.txt", "good");
  WriteFile(evil / "a", "climbed out");
  WriteFile(evil / "b", "absolute");
  WriteFile(evil / "dd" / "x", "through the link");
  fs::create_symlink(outside, evil / "d");
  fs::create_symlink("../../../../outside", evil / "up");
  ASSERT_EQ(Shell("cd " + Quote(evil) + " && bsdtar --format 7zip -cf " + Quote(package()) +
                  " -P -s ',^a$,../../../../a,' -s ',^b$," + (root_ / "abs").string() +
                  ",' -s ',^dd/x$,d/x,' Zelvon.exe good.txt a b d up dd/x"),
            0);
  MakeOldInstall();
  StartServer();
  const std::string errors = RunOnce();
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): zip 1"), std::string::npos)
      << errors;
  EXPECT_EQ(Snapshot(install_), old_tree_);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root_ / "abs"));
  for (const fs::path& path : {root_ / "a", root_ / "home" / "a", root_ / "home/data/a",
                               root_ / "tmp" / "a", install_.parent_path() / "a"})
    EXPECT_FALSE(fs::exists(path)) << path;
  ExpectNoLeftovers();
}

// A browser of 10 000 files installs whole.
TEST_F(HostileArchiveTest, TenThousandFilesInstallWhole) {
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree);
  fs::copy_file("/bin/true", tree / "Zelvon.exe");
  for (int folder = 0; folder < 100; ++folder)
    for (int file = 0; file < 100; ++file)
      WriteFile(tree / ("f" + std::to_string(folder)) / (std::to_string(file) + ".js"),
                "// " + std::to_string(folder * 100 + file) + "\n");
  PackPackage(tree);
  StartServer();
  RunOnce();
  EXPECT_EQ(Snapshot(install_), Snapshot(tree));
  ExpectNoLeftovers();
}

// Packages that cannot make a browser fail the install with an archive error and keep the old
// browser as it was: a file announced as 4 GiB with 1 MiB of data (nothing near that size may
// be written or held) and an archive without any entry.
TEST_F(HostileArchiveTest, SizeLiesAndEmptyArchivesKeepTheOldBrowser) {
  struct Row {
    const char* what;
    std::string archive;
  };
  const Row rows[] = {
      {"4 GiB announced, 1 MiB real",
       HandMadeArchive("Zelvon.exe", std::string(1 << 20, 'z'), 4ull << 30)},
      {"empty archive", HandMadeArchive("", "", 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(install_);
    MakeOldInstall();
    WriteFile(package(), row.archive);
    StartServer();
    const std::string errors = RunOnce();
    EXPECT_NE(errors.find("Silent install error (/S) Installer(78): zip 1"), std::string::npos)
        << errors;
    EXPECT_EQ(Snapshot(install_), old_tree_);
    ExpectNoLeftovers();
    server_->Stop();
    server_.reset();
  }
}

}  // namespace
