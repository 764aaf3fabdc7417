#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "SilentInstallFixture.h"
#include "support/RecordedRequests.h"

namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::ReadFile;
using test_support::Shell;
using test_support::Snapshot;
using test_support::WriteFile;

constexpr char kArchiveFailure[] = "Silent install error (/S) Installer(78): zip 1";
constexpr char kSilentReport[] = "Silent install error (/S)";

class DamagedPackageTest : public faults::SilentInstallFixture {
 protected:
  // One silent run that must end with 0, without a sanitizer finding; its standard error.
  std::string RunOnce(const std::string& prefix = "") {
    std::string errors;
    EXPECT_EQ(Run(errors, true, "", prefix), 0);
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
    return errors;
  }

  void ServeOnce(const std::string& package_bytes) {
    if (server_)
      server_->Stop();
    server_.reset();
    WriteFile(package(), package_bytes);
    StartServer();
  }

  // A working browser, installed by a real run.
  void InstallWorkingBrowser() {
    MakeBrowserPackage(1000);
    StartServer();
    const std::string errors = RunOnce();
    ASSERT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
    ASSERT_TRUE(BrowserInstalled());
    working_ = Snapshot(install_);
  }

  // A browser tree to spoil: Zelvon.exe, a resource, an executable one folder down.
  fs::path MakeTree(const std::string& name) {
    const fs::path tree = root_ / name;
    fs::create_directories(tree / "resources");
    fs::copy_file("/bin/true", tree / "Zelvon.exe");
    WriteFile(tree / "resources" / "cs.pak", std::string(20000, 'c'));
    WriteFile(tree / "bin" / "helper.exe", "helper");
    return tree;
  }

  std::string Pack7zz(const fs::path& tree, const std::string& switches) {
    const fs::path archive = tree.string() + ".7z";
    EXPECT_EQ(Shell("cd " + Quote(tree) + " && 7zz a -t7z -snl " + switches + " " + Quote(archive) +
                    " ."),
              0);
    return ReadFile(archive);
  }

  std::map<std::string, std::string> working_;
};

// Packages that cannot make a whole, startable browser fail the install with an archive error
// and keep the working browser as it was, even when the manifest vouches for their bytes: a
// checksum error in one file, a name the file system refuses, and "Zelvon.exe" missing, a
// folder, a link out of the tree, or a file this machine cannot start (empty, garbage, another
// machine's program, a script whose interpreter is missing). The report keeps the code "zip 1" and
// names the cause.
TEST_F(DamagedPackageTest, DamagedPackagesKeepTheWorkingBrowser) {
  InstallWorkingBrowser();

  const fs::path crc = MakeTree("crc");
  const std::string marker = "DAMAGED-" + std::string(5000, 'd');
  WriteFile(crc / "resources" / "damaged.dat", marker);
  std::string damaged = Pack7zz(crc, "-mx0");
  const std::size_t at = damaged.find(marker);
  ASSERT_NE(at, std::string::npos);
  damaged[at + 1000] ^= 0x01;

  const fs::path long_name = MakeTree("long");
  const fs::path long_archive = root_ / "long-name.7z";
  ASSERT_EQ(Shell("cd " + Quote(long_name) + " && bsdtar --format 7zip -cf " + Quote(long_archive) +
                  " -s ',^resources/cs.pak$,resources/" + std::string(300, 'n') +
                  ",' Zelvon.exe bin resources"),
            0);

  const auto program = [](const fs::path& at, const std::string& bytes) {
    WriteFile(at, bytes);
    fs::permissions(at, fs::perms::owner_all);
  };
  auto top = [&](const std::string& name, const std::function<void(const fs::path&)>& put) {
    const fs::path tree = MakeTree(name);
    fs::remove(tree / "Zelvon.exe");
    put(tree / "Zelvon.exe");
    return Pack7zz(tree, "-m0=lzma2");
  };
  // What, the package, the cause its report names.
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"checksum error in one file", damaged, "archive 5"},
      {"name longer than 255 bytes", ReadFile(long_archive), "system 36"},
      {"no Zelvon.exe", top("missing", [](const fs::path&) {}), "system 2"},
      {"Zelvon.exe a folder",
       top("folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }),
       "system 21"},
      {"Zelvon.exe a link out",
       top("link", [](const fs::path& at) { fs::create_symlink("/bin/true", at); }), "archive 6"},
      // Programs this machine cannot start: ENOEXEC, or the missing interpreter's ENOENT.
      {"Zelvon.exe empty", top("empty", [&](const fs::path& at) { program(at, ""); }), "system 8"},
      {"Zelvon.exe garbage",
       top("garbage", [&](const fs::path& at) { program(at, std::string(4096, '\x5a')); }),
       "system 8"},
      {"Zelvon.exe of another machine",
       top("machine",
           [&](const fs::path& at) {
             std::string elf = ReadFile("/bin/true");
             elf[18] = static_cast<char>(elf[18] ^ 0x7f);  // e_machine
             program(at, elf);
           }),
       "system 8"},
      {"Zelvon.exe a script of a missing interpreter",
       top("script", [&](const fs::path& at) { program(at, "#!/nonexistent/zelvon-sh\n"); }),
       "system 2"},
  };
  for (const auto& [what, bytes, cause] : rows) {
    SCOPED_TRACE(what);
    ServeOnce(bytes);
    const std::string errors = RunOnce();
    EXPECT_NE(errors.find(kArchiveFailure), std::string::npos) << errors;
    const auto reports = test_support::ReportExtras(root_ / "server", kSilentReport);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().value("Cause", ""), cause) << reports.back().dump();
    EXPECT_EQ(Snapshot(install_), working_);
    ExpectNoLeftovers();
  }
}

// A link of the package's own whose name ends in ".exe" is installed with the rest: the
// clean-up of the console tool's flattened copies leaves it alone.
TEST_F(DamagedPackageTest, PackagesOwnExeLinkIsKept) {
  const fs::path tree = MakeTree("tree");
  fs::create_symlink("Zelvon.exe", tree / "start.exe");
  ServeOnce(Pack7zz(tree, "-m0=lzma2"));
  const std::string errors = RunOnce();
  EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
  EXPECT_EQ(Snapshot(install_), Snapshot(tree));
  EXPECT_EQ(fs::read_symlink(install_ / "start.exe"), "Zelvon.exe");
  ExpectNoLeftovers();
}

// A fresh account installs: no data home yet, whether XDG_DATA_HOME names one that does not
// exist or the default ~/.local/share is missing. The data home is made private (0700).
TEST_F(DamagedPackageTest, FreshAccountInstalls) {
  MakeBrowserPackage(1000);
  StartServer();
  struct Row {
    const char* what;
    fs::path data_home;
    std::string prefix;
  };
  const Row rows[] = {
      {"XDG_DATA_HOME names a missing folder", root_ / "home/data", ""},
      {"no XDG_DATA_HOME, no ~/.local", root_ / "home/.local/share", "env -u XDG_DATA_HOME "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MakeHome();
    fs::remove_all(root_ / "home/data");
    const std::string errors = RunOnce(row.prefix);
    EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
    EXPECT_TRUE(fs::exists(row.data_home / "Zelvon Software/Zelnav/Zelvon.exe"));
    struct stat info {};
    ASSERT_EQ(lstat(row.data_home.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

// A data folder that fills up during the install reports the full disk as such, not as a
// generic input/output error. Runs as root only (a small private file system as data folder).
TEST_F(DamagedPackageTest, FullDataFolderSaysSo) {
  if (geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and mount namespaces";
  MakeBrowserPackage(2 << 20);
  StartServer();
  const std::string small_data =
      "unshare -m sh -c 'mount -t tmpfs -o size=256k,mode=0700 tmpfs \"" +
      (root_ / "home/data").string() + "\" && exec \"$0\" \"$@\"' ";
  const std::string errors = RunOnce(small_data);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): system 28 "), std::string::npos)
      << errors;
}

}  // namespace
