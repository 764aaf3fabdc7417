#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SilentInstallFixture.h"

// Another account on the same machine against the real `Installer /s`: a shared sticky
// temporary folder it has filled with names ahead of us, and the single-instance guard.
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::Snapshot;
using test_support::WriteFile;

constexpr uid_t kOtherUid = 65534;

// A forked child that becomes the other account, runs `body` and then waits until the test
// ends it (so what it holds stays held). Start returns `body`'s answer, 'u' when the child
// could not switch accounts.
class OtherAccount {
 public:
  char Start(const std::function<char()>& body) {
    return child_.Start(
        [&] { return setgid(kOtherUid) == 0 && setuid(kOtherUid) == 0 ? body() : 'u'; });
  }

 private:
  faults::HeldChild child_;
};

class LocalAttackerTest : public faults::SilentInstallFixture {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to act as a second account";
    SilentInstallFixture::SetUp();
    tmp_ = root_ / "tmp";
    fs::permissions(tmp_, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  }

  // The real work folders ("zelnav_*" that are folders, not the planted links).
  std::vector<fs::path> RealWorkFolders() const {
    std::vector<fs::path> folders;
    for (const fs::path& path : WorkFolders())
      if (fs::is_directory(fs::symlink_status(path)))
        folders.push_back(path);
    return folders;
  }

  // The command line of a silent run whose standard error goes to ROOT/`log` instead.
  std::string CommandLoggingTo(const std::string& prefix, const std::string& log) const {
    std::string command = Command(true, "", "timeout -s KILL 120 " + prefix);
    const std::string from = "stderr.txt";
    command.replace(command.rfind(from), from.size(), log);
    return command;
  }

  fs::path tmp_;
};

// In a shared sticky temporary folder another account has made the next thousands of
// "zelnav_<ms>" names (links to a folder of its own) and owns a world-writable
// "unpacked_browser". The install still succeeds from a private work folder of its own: nothing
// of the other account's is installed, its folder is left as it was, and nothing (package,
// console tool) is written straight into the temporary folder.
TEST_F(LocalAttackerTest, PlantedNamesInTheTemporaryFolderAreNeverUsed) {
  MakeBrowserPackage(1000);
  const fs::path planted = tmp_ / "unpacked_browser";
  OtherAccount other;
  ASSERT_EQ(other.Start([&] {
    if (mkdir(planted.c_str(), 0777) != 0 || chmod(planted.c_str(), 0777) != 0)
      return 'm';
    WriteFile(planted / "Zelvon.exe", "#!/bin/sh\necho other account\n");
    WriteFile(planted / "planted.txt", "other account");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    for (long long i = 0; i < 5000; ++i) {
      const fs::path name = tmp_ / ("zelnav_" + std::to_string(ms + i));
      if (symlink(planted.c_str(), name.c_str()) != 0)
        return 'l';
    }
    return 'y';
  }),
            'y');
  StartServer();  // only now: the other account forks while this process has one thread
  const auto planted_tree = Snapshot(planted);

  std::string errors;
  EXPECT_EQ(Run(errors), 0);
  ASSERT_TRUE(BrowserInstalled()) << errors;
  EXPECT_EQ(ReadFile(install_ / "Zelvon.exe"), ReadFile("/bin/true"));
  EXPECT_FALSE(fs::exists(install_ / "planted.txt"));
  EXPECT_EQ(Snapshot(planted), planted_tree);
  for (const char* name : {"browser.exe", "7z.exe", "7z.dll"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / name))) << name;
  EXPECT_TRUE(RealWorkFolders().empty());
}

// A run with XDG_RUNTIME_DIR and a run without it (a terminal or cron run of the same user)
// meet the same guard: the second says "already running" and only one install happens.
TEST_F(LocalAttackerTest, RunsWithAndWithoutRuntimeFolderMeetOneGuard) {
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree / "resources");
  fs::copy_file("/bin/true", tree / "Zelvon.exe");
  WriteFile(tree / "resources" / "big.pak", archive_test::RandomBytes(1536 * 1024, 7));
  PackPackage(tree);
  StartServer({release_server::Fault::kSlowBody});  // about 2.5 s of download

  const pid_t first = Start();
  ASSERT_TRUE(WaitUntil(first, [&] { return !RealWorkFolders().empty(); }));
  const std::string second = CommandLoggingTo("env -u XDG_RUNTIME_DIR ", "stderr-second.txt");
  std::system(second.c_str());
  const std::string second_errors = ReadFile(root_ / "stderr-second.txt");
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);

  EXPECT_NE(second_errors.find("Installer already running Installer(129): windows 17"),
            std::string::npos)
      << second_errors;
  EXPECT_TRUE(BrowserInstalled());
  EXPECT_EQ(server_->RequestsTo("/updater/v2/update/Stable/Stable.yml").size(), 1u);
  EXPECT_EQ(test_support::BodyRequests(*server_, "/download/package.exe").size(), 1u);
}

// Another account that holds the guard's socket name and, in the shared temporary folder, a
// locked file named like an installer's lock, blocks nobody: the install goes ahead.
TEST_F(LocalAttackerTest, GuardPlantedByAnotherAccountDoesNotBlock) {
  MakeBrowserPackage(1000);
  // Where the installer keeps its fallback lock file, so that the test leaves none behind.
  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  std::vector<fs::path> fallbacks = {
      fs::path("/run/user") / std::to_string(geteuid()) / ".Zelvon installer.lock",
      fs::path(user->pw_dir) / ".Zelvon installer.lock"};
  std::vector<bool> existed;
  for (const fs::path& path : fallbacks)
    existed.push_back(fs::exists(path));

  const std::string name = "Zelvon installer/" + std::to_string(geteuid());
  const std::vector<fs::path> lock_files = {
      tmp_ / ("Zelvon installer-" + std::to_string(geteuid()) + ".lock"),
      tmp_ / "Zelvon installer.lock"};
  OtherAccount other;
  ASSERT_EQ(other.Start([&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0)
      return 's';
    for (const fs::path& path : lock_files) {
      const int lock = open(path.c_str(), O_RDWR | O_CREAT, 0666);
      if (lock < 0 || fchmod(lock, 0666) != 0 || flock(lock, LOCK_EX) != 0)
        return 'f';
    }
    return 'y';
  }),
            'y');
  StartServer();  // only now: the other account forks while this process has one thread

  std::string errors;
  EXPECT_EQ(Run(errors, true, "", "env -u XDG_RUNTIME_DIR "), 0);
  EXPECT_EQ(errors.find("already running"), std::string::npos) << errors;
  EXPECT_TRUE(BrowserInstalled()) << errors;

  for (std::size_t i = 0; i < fallbacks.size(); ++i)
    if (!existed[i])
      fs::remove(fallbacks[i]);
}

// With the temporary folder shared, another account has made "Zelvon.desktop" (a folder anyone
// may write to) and "Zelvon-nwjs.desktop" there ahead of us. Pinning and unpinning write their
// entries into a private folder of their own: the other account's names stay as they were and
// nothing goes into its folder, the browser is pinned and the legacy browser unpinned.
TEST_F(LocalAttackerTest, PinEntriesTakeNoNameInTheSharedTemporaryFolder) {
  MakeBrowserPackage(1000);
  const fs::path schemas = root_ / "schemas";
  fs::create_directories(schemas);
  fs::copy_file(fs::path(ZELVON_TEST_DATA) / "gsettings" / "org.gnome.shell.gschema.xml",
                schemas / "org.gnome.shell.gschema.xml");
  ASSERT_EQ(archive_test::Shell("glib-compile-schemas " + archive_test::Quote(schemas)), 0);
  const fs::path keyfile = user_->config() / "glib-2.0" / "settings" / "keyfile";
  fs::create_directories(keyfile.parent_path());
  WriteFile(keyfile, "[org/gnome/shell]\nfavorite-apps=['Zelvon-nwjs.desktop']\n");

  const fs::path folder = tmp_ / "Zelvon.desktop";
  const fs::path legacy = tmp_ / "Zelvon-nwjs.desktop";
  const std::string legacy_text = "[Desktop Entry]\nType=Application\nExec=/bin/false\n";
  OtherAccount other;
  ASSERT_EQ(other.Start([&] {
    if (mkdir(folder.c_str(), 0777) != 0 || chmod(folder.c_str(), 0777) != 0)
      return 'm';
    WriteFile(legacy, legacy_text);
    return 'y';
  }),
            'y');
  StartServer();  // only now: the other account forks while this process has one thread

  std::string errors;
  EXPECT_EQ(Run(errors, true, "",
                "env GSETTINGS_BACKEND=keyfile GSETTINGS_SCHEMA_DIR=" +
                    archive_test::Quote(schemas) + " "),
            0);
  ASSERT_TRUE(BrowserInstalled()) << errors;
  EXPECT_TRUE(fs::is_empty(folder));
  struct stat info {};
  ASSERT_EQ(lstat(legacy.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOtherUid);
  EXPECT_EQ(ReadFile(legacy), legacy_text);
  EXPECT_NE(ReadFile(keyfile).find("favorite-apps=['Zelvon.desktop']"), std::string::npos)
      << ReadFile(keyfile);
  for (const auto& entry : fs::directory_iterator(tmp_))
    EXPECT_EQ(entry.path().filename().string().rfind("zelvon-pin-", 0), std::string::npos)
        << "left behind: " << entry.path();
}

// Under umask 000 nothing the install makes below the data home (the install folder, the
// menu's folder and shortcut) is writable by anyone but the user.
TEST_F(LocalAttackerTest, NothingWritableByOthersWhateverTheUmask) {
  MakeBrowserPackage(1000);
  StartServer();
  std::string errors;
  EXPECT_EQ(Run(errors, true, "", "sh -c 'umask 000 && exec \"$0\" \"$@\"' "), 0);
  ASSERT_TRUE(BrowserInstalled()) << errors;
  ASSERT_TRUE(fs::is_directory(user_->data() / "applications"));
  for (auto it = fs::recursive_directory_iterator(user_->data()); it != fs::end(it); ++it) {
    const fs::perms perms = fs::symlink_status(it->path()).permissions();
    EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
        << it->path();
  }
}

// A data home others may write to, or a folder on the way to the install folder that another
// account owns, that others may write to or that is a link: another account could swap the
// install folder under us. The install fails with its own code before the package is fetched
// or anything is written there.
TEST_F(LocalAttackerTest, InstallPathAnotherAccountCouldChangeIsRefused) {
  MakeBrowserPackage(1000);
  const fs::path vendor = install_.parent_path();
  struct Row {
    const char* name;
    std::function<void()> prepare;
    const char* report;  // after "Installer(78): "
  };
  const Row rows[] = {
      {"data home others may write to",
       [&] {
         fs::permissions(user_->data(), fs::perms::all | fs::perms::sticky_bit,
                         fs::perm_options::replace);
       },
       "system 1 "},
      {"vendor folder of another account",
       [&] {
         fs::create_directory(vendor);
         ASSERT_EQ(lchown(vendor.c_str(), kOtherUid, kOtherUid), 0);
       },
       "system 1 "},
      {"vendor folder others may write to",
       [&] {
         fs::create_directory(vendor);
         fs::permissions(vendor, fs::perms::all, fs::perm_options::replace);
       },
       "system 1 "},
      {"vendor folder that is a link",
       [&] {
         fs::create_directory(root_ / "elsewhere");
         fs::create_directory_symlink(root_ / "elsewhere", vendor);
       },
       "system 40 "},
      {"install folder of another account",
       [&] {
         fs::create_directories(install_);
         ASSERT_EQ(lchown(install_.c_str(), kOtherUid, kOtherUid), 0);
       },
       "system 1 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeHome();
    row.prepare();
    const auto before = Snapshot(user_->data());
    StartServer();
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    EXPECT_NE(errors.find(std::string(faults::kReportPrefix) + row.report), std::string::npos)
        << errors;
    EXPECT_EQ(Snapshot(user_->data()), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(install_ / "Zelvon.exe")));
    EXPECT_TRUE(server_->RequestsTo("/download/package.exe").empty());
    server_->Stop();
  }
}

}  // namespace
