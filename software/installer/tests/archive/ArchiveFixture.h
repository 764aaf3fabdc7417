#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/TempRoot.h"

namespace archive_test {

namespace fs = std::filesystem;

using test_support::Quote;
using test_support::ReadFile;
using test_support::Shell;
using test_support::Snapshot;
using test_support::WriteFile;

inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(generator());
  return bytes;
}

// A package as releases are made, at `package`: an executable stub, then a 7z archive of one
// BCJ2 + LZMA2 folder (a large main stream and three small ones after it) of the browser
// (/bin/true), a small resource of 1 MiB and, after it, a large one of `large` bytes; the tree
// packed is made at `tree`. False when 7zz fails.
inline bool MakeReleaseLikePackage(const fs::path& tree,
                                   const fs::path& package,
                                   std::size_t large) {
  fs::create_directories(tree / "resources");
  fs::copy_file("/bin/true", tree / "Zelvon.exe", fs::copy_options::overwrite_existing);
  WriteFile(tree / "resources" / "a-first.pak", RandomBytes(1 << 20, 3));
  WriteFile(tree / "resources" / "b-large.pak", RandomBytes(large, 5));
  const fs::path archive = package.string() + ".7z";
  fs::remove(archive);
  if (Shell("cd " + Quote(tree) + " && 7zz a -t7z -snl -mf=BCJ2 -m0=LZMA2 " + Quote(archive) +
            " .") != 0) {
    return false;
  }
  WriteFile(package, RandomBytes(256 << 10, 7) + ReadFile(archive));
  fs::remove(archive);
  return true;
}

// A temporary folder per test, with a small source tree to pack.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = root_ / "source";
    // Destinations live in a work folder, as the engine's do.
    work_ = root_ / "zelnav_1700000000000";
    fs::create_directories(work_);
    destination_ = work_ / "unpacked_browser";
  }

  // A browser-like tree: executables, data in folders, an empty folder, a link inside.
  void MakeSourceTree() {
    fs::create_directories(source_);
    fs::copy_file("/bin/true", source_ / "Zelvon.exe");
    WriteFile(source_ / "resources" / "locales" / "cs.pak", RandomBytes(200000, 1));
    WriteFile(source_ / "resources" / "readme.txt", "Zelvon\n");
    WriteFile(source_ / "bin" / "helper.exe", RandomBytes(5000, 2));
    fs::permissions(source_ / "bin" / "helper.exe", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directories(source_ / "empty");
    fs::create_symlink("resources/readme.txt", source_ / "readme-link");
  }

  // Packs the source tree with 7zz and `switches`; the archive's path.
  fs::path Pack(const std::string& name, const std::string& switches) {
    const fs::path archive = root_ / name;
    EXPECT_EQ(Shell("cd " + Quote(source_) + " && 7zz a -t7z -snl " + switches + " " +
                    Quote(archive) + " ."),
              0);
    return archive;
  }

  test_support::TempRoot temp_{"archive_test_"};
  const fs::path root_ = temp_.path();
  fs::path source_;
  fs::path work_;
  fs::path destination_;
};

}  // namespace archive_test
