#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "OrdinaryUser.h"
#include "SilentInstallFixture.h"
#include "support/RecordedRequests.h"

// Who the browser is installed for and started as, and with what: `sudo ./Installer`, root
// with no invoking user (a forwarded display, a display socket another account made, a logind
// session), and odd characters in the data path.
namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::ReadFile;
using test_support::WriteFile;

// The account sudo was run from, known only inside the test's mount namespace.
constexpr uid_t kSudoUid = 64917;

// What the recording browser saw: "uid N", "arg [A]" per argument, "fd N TARGET" per
// descriptor (0, 1 and 2 included), "env NAME=VALUE" per variable.
struct Record {
  std::string uid;
  std::vector<std::string> args;
  std::map<int, std::string> fds;
  std::map<std::string, std::string> env;
};

Record ParseRecord(const std::string& text) {
  Record record;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("uid ", 0) == 0) {
      record.uid = line.substr(4);
    } else if (line.rfind("arg [", 0) == 0) {
      // An argument may hold a newline: it runs up to the closing "]" at the end of a line.
      std::string arg = line.substr(5);
      while ((arg.empty() || arg.back() != ']') && start < text.size()) {
        end = text.find('\n', start);
        if (end == std::string::npos)
          end = text.size();
        arg += "\n" + text.substr(start, end - start);
        start = end + 1;
      }
      arg.pop_back();
      record.args.push_back(arg);
    } else if (line.rfind("fd ", 0) == 0) {
      const std::size_t blank = line.find(' ', 3);
      record.fds[std::stoi(line.substr(3, blank - 3))] =
          blank == std::string::npos ? "" : line.substr(blank + 1);
    } else if (line.rfind("env ", 0) == 0) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos)
        record.env[line.substr(4, equals - 4)] = line.substr(equals + 1);
    }
  }
  return record;
}

class DesktopUserTest : public faults::SilentInstallFixture {
 protected:
  void SetUp() override {
    SilentInstallFixture::SetUp();
    if (IsSkipped())
      return;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    records_ = root_ / "records";
    fs::create_directories(records_);
    fs::permissions(records_, fs::perms::all);
    record_ = records_ / "browser.txt";
  }

  // A package whose Zelvon.exe records who started it, how, with which descriptors and
  // environment into `record_`.
  void MakeRecordingBrowserPackage() {
    const fs::path tree = root_ / "tree";
    fs::create_directories(tree);
    // The descriptors are listed by a child, before the shell redirects anything itself.
    WriteFile(tree / "Zelvon.exe",
              "#!/bin/sh\n"
              "r=" +
                  Quote(record_) +
                  "\n"
                  "ls -l /proc/$$/fd > \"$r.fds\"\n"
                  "{\n"
                  "  echo \"uid $(id -u)\"\n"
                  "  for a in \"$@\"; do printf 'arg [%s]\\n' \"$a\"; done\n"
                  "  sed -n 's/.* \\([0-9][0-9]*\\) -> \\(.*\\)$/fd \\1 \\2/p' \"$r.fds\"\n"
                  "  env | sed 's/^/env /'\n"
                  "} > \"$r.tmp\"\n"
                  "mv \"$r.tmp\" \"$r\"\n");
    fs::permissions(tree / "Zelvon.exe",
                    fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    PackPackage(tree);
  }

  // Waits for the browser's record (bounded: the browser runs detached) and reads it.
  Record WaitForRecord() const {
    EXPECT_TRUE(
        test_support::PollUntil([&] { return fs::exists(record_); }, std::chrono::seconds(60)))
        << "the browser never wrote its record";
    return ParseRecord(ReadFile(record_));
  }

  // One silent run with `env` (nothing else of the isolated user's), `prefix` in front of the
  // installer: its standard error.
  std::string RunWith(const std::map<std::string, std::string>& env,
                      const std::string& prefix,
                      std::vector<std::string> arguments = {"/s"}) {
    test_support::InstallerRun run;
    run.With(env)
        .With(test_support::ServiceEnvironment(*server_, "", true))
        .With({{"GSETTINGS_BACKEND", "memory"}});
    run.unset = {"WAYLAND_DISPLAY",
                 "SUDO_UID",
                 "SUDO_GID",
                 "SUDO_USER",
                 "PKEXEC_UID",
                 "XDG_CURRENT_DESKTOP",
                 "DBUS_SESSION_BUS_ADDRESS",
                 "XAUTHORITY"};
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR", "DISPLAY"})
      if (env.count(name) == 0)
        run.unset.push_back(name);
    run.prefix = "timeout -s KILL 120 " + prefix;
    run.arguments = std::move(arguments);
    run.stderr_file = root_ / "stderr.txt";
    // A descriptor the installer inherits from whoever started it, never to be passed on.
    const int leaked = open((root_ / "inherited.txt").c_str(), O_RDONLY | O_CREAT, 0644);
    EXPECT_GE(leaked, 0);
    EXPECT_EQ(run.Wait(), 0);
    close(leaked);
    return ReadFile(root_ / "stderr.txt");
  }

  // No descriptor beyond 0, 1 and 2 but the shell's own: its script, and copies it keeps of
  // its standard descriptors (the installer's, which are the test's and the error file). A
  // newline in the script's path cuts its line short.
  void ExpectOnlyStandardDescriptors(const Record& record, const fs::path& browser) {
    ASSERT_TRUE(record.fds.count(0)) << "no descriptors recorded";
    std::error_code ec;
    const std::set<std::string> standard = {fs::read_symlink("/proc/self/fd/0", ec).string(),
                                            fs::read_symlink("/proc/self/fd/1", ec).string(),
                                            (root_ / "stderr.txt").string()};
    for (const auto& [fd, target] : record.fds) {
      if (fd > 2 && standard.count(target) == 0) {
        EXPECT_TRUE(!target.empty() && browser.string().rfind(target, 0) == 0)
            << "fd " << fd << " -> " << target;
      }
    }
  }

  fs::path records_;
  fs::path record_;
};

bool CanUseMountNamespaces() {
  return geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0;
}

// `sudo ./Installer` (and `sudo -E`: root's HOME and XDG folders left in the environment):
// the installer becomes the user who ran sudo before it writes anything, so the browser, its
// shortcut and every folder made land in that user's passwd home, owned by them, and root's
// folders stay untouched. The browser starts as that user with exactly the forwarded
// arguments, from a home whose name holds quotes, a dollar and a backtick.
TEST_F(DesktopUserTest, SudoInstallsForTheInvokingUser) {
  if (!CanUseMountNamespaces())
    GTEST_SKIP() << "needs root and mount namespaces";
  ASSERT_EQ(getpwuid(kSudoUid), nullptr) << "the test's account exists on this machine";
  const fs::path home = root_ / "home of \"q\" $HOME `id` x";
  fs::create_directories(home);
  const fs::path user_tmp = root_ / "user-tmp";
  fs::create_directories(user_tmp);
  faults::GiveTo(home, kSudoUid);
  faults::GiveTo(user_tmp, kSudoUid);
  fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
  // The account, in copies of passwd and group mounted over the real ones for the run only.
  const std::string name = "zelvonsudo";
  WriteFile(root_ / "passwd", ReadFile("/etc/passwd") + name + ":x:" + std::to_string(kSudoUid) +
                                  ":" + std::to_string(kSudoUid) + "::" + home.string() +
                                  ":/bin/sh\n");
  WriteFile(root_ / "group",
            ReadFile("/etc/group") + name + ":x:" + std::to_string(kSudoUid) + ":\n");
  const std::string with_account = "unshare -m sh -c 'mount --bind " + Quote(root_ / "passwd") +
                                   " /etc/passwd && mount --bind " + Quote(root_ / "group") +
                                   " /etc/group && exec \"$0\" \"$@\"' ";
  MakeRecordingBrowserPackage();
  StartServer();

  const fs::path root_data = root_ / "root-data";
  const std::string errors =
      RunWith({{"HOME", (root_ / "root-home").string()},
               {"XDG_DATA_HOME", root_data.string()},
               {"XDG_CONFIG_HOME", (root_ / "root-config").string()},
               {"XDG_STATE_HOME", (root_ / "root-state").string()},
               {"TMPDIR", user_tmp.string()},
               {"DISPLAY", ":197"},
               {"SUDO_UID", std::to_string(kSudoUid)},
               {"SUDO_GID", std::to_string(kSudoUid)},
               {"SUDO_USER", name}},
              with_account, {"/s", "--zelnav-args=--first \"two words\" $HOME"});

  EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
  const fs::path data = home / ".local/share";
  EXPECT_TRUE(fs::exists(data / "Zelvon Software/Zelnav/Zelvon.exe")) << errors;
  EXPECT_TRUE(fs::exists(data / "applications/Zelvon.desktop"));
  for (const char* folder : {"root-home", "root-data", "root-config", "root-state"})
    EXPECT_FALSE(fs::exists(root_ / folder)) << folder;
  std::vector<std::string> not_theirs;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0 || info.st_uid != kSudoUid ||
        info.st_gid != kSudoUid)
      not_theirs.push_back(entry.path().string());
  }
  EXPECT_TRUE(not_theirs.empty()) << not_theirs.size() << " not the user's, first "
                                  << not_theirs.front();

  Record record = WaitForRecord();
  EXPECT_EQ(record.uid, std::to_string(kSudoUid));
  EXPECT_EQ(record.args, (std::vector<std::string>{"--first", "two words", "$HOME"}));
  EXPECT_EQ(record.env["HOME"], home.string());
  EXPECT_EQ(record.env.count("XDG_DATA_HOME"), 0u);
  EXPECT_EQ(record.env.count("SUDO_UID"), 0u);
  ExpectOnlyStandardDescriptors(record, data / "Zelvon Software/Zelnav/Zelvon.exe");
}

// Root with no invoking user installs for root and starts the browser only as the owner of
// the local graphical session as logind records it, with an environment built for that user
// and none of root's descriptors; never as the owner of a display socket (any account can make
// one) and never for a forwarded display. Where no account can be trusted the browser is not
// started, and the silent install says so.
TEST_F(DesktopUserTest, RootStartsTheBrowserOnlyForTheLocalSessionOwner) {
  if (!CanUseMountNamespaces() || !fs::is_directory("/run/systemd/sessions"))
    GTEST_SKIP() << "needs root, mount namespaces and /run/systemd/sessions";
  const passwd* nobody = getpwuid(faults::kOrdinaryUid);
  ASSERT_NE(nobody, nullptr);
  const std::string nobody_home = nobody->pw_dir;
  MakeRecordingBrowserPackage();
  StartServer();
  // A display socket's owner and logind's sessions as the run sees them: private copies.
  const fs::path sockets = root_ / "x11-unix";
  const fs::path sessions = root_ / "sessions";
  fs::create_directories(sockets);
  fs::create_directories(sessions);
  const std::string private_view = "unshare -m sh -c 'mount --bind " + Quote(sockets) +
                                   " /tmp/.X11-unix && mount --bind " + Quote(sessions) +
                                   " /run/systemd/sessions && exec \"$0\" \"$@\"' ";
  ASSERT_EQ(std::system("test -d /tmp/.X11-unix || mkdir -m 1777 /tmp/.X11-unix"), 0);

  struct Row {
    const char* what;
    const char* display;
    bool socket_of_another_account;
    bool session_of_nobody;
    bool started;
  };
  const Row rows[] = {
      {"forwarded display, its socket another account's", "localhost:61.0", true, false, false},
      {"forwarded display, a local session", "localhost:61.0", false, true, false},
      {"local display, its socket another account's, no session", ":61", true, false, false},
      {"local display of a logind session", ":61", false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(record_);
    fs::remove(sockets / "X61");
    fs::remove(sessions / "7");
    if (row.socket_of_another_account) {
      WriteFile(sockets / "X61", "");
      ASSERT_EQ(lchown((sockets / "X61").c_str(), faults::kOrdinaryUid, faults::kOrdinaryUid), 0);
    }
    if (row.session_of_nobody) {
      WriteFile(sessions / "7", "# logind\nUID=" + std::to_string(faults::kOrdinaryUid) +
                                    "\nUSER=nobody\nACTIVE=1\nSTATE=active\nREMOTE=0\n"
                                    "TYPE=x11\nCLASS=user\nDISPLAY=:61\nSEAT=seat0\n");
    }
    std::map<std::string, std::string> env = user_->Environment();
    env["DISPLAY"] = row.display;
    env["ZELVON_TEST_ROOT_ONLY"] = "1";
    const std::string errors = RunWith(env, private_view);
    EXPECT_TRUE(BrowserInstalled()) << errors;
    if (!row.started) {
      // ESRCH: no desktop user to start it as.
      EXPECT_NE(errors.find("Silent install error (/S) Installer(78): windows 3"),
                std::string::npos)
          << errors;
      EXPECT_FALSE(fs::exists(record_));
      continue;
    }
    EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
    Record record = WaitForRecord();
    EXPECT_EQ(record.uid, std::to_string(faults::kOrdinaryUid));
    EXPECT_EQ(record.env["HOME"], nobody_home);
    EXPECT_EQ(record.env["USER"], "nobody");
    EXPECT_EQ(record.env["DISPLAY"], ":61");
    EXPECT_EQ(record.env.count("ZELVON_TEST_ROOT_ONLY"), 0u);
    EXPECT_EQ(record.env.count("XDG_DATA_HOME"), 0u);
    EXPECT_EQ(record.env.count("TMPDIR"), 0u);
    ExpectOnlyStandardDescriptors(record, install_ / "Zelvon.exe");
  }
}

// Quotes, a newline, a dollar and a backtick in XDG_DATA_HOME neither add nor drop an argument
// of the browser: it gets exactly the forwarded ones, and none of the installer's descriptors.
TEST_F(DesktopUserTest, OddCharactersInTheDataPathKeepTheArguments) {
  const fs::path data = root_ / "data \"a b\"\n$HOME `id`";
  fs::create_directories(data);
  const std::string as_user =
      faults::AsOrdinaryUser({root_ / "home", root_ / "tmp", root_ / "run", data});
  MakeRecordingBrowserPackage();
  StartServer();
  std::map<std::string, std::string> env = user_->Environment();
  env["XDG_DATA_HOME"] = data.string();
  env["DISPLAY"] = ":197";
  const std::string errors = RunWith(env, as_user, {"/s", "--zelnav-args=-a \"b c\""});
  EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
  EXPECT_TRUE(fs::exists(data / "Zelvon Software/Zelnav/Zelvon.exe"));
  const Record record = WaitForRecord();
  EXPECT_EQ(record.args, (std::vector<std::string>{"-a", "b c"}));
  ExpectOnlyStandardDescriptors(record, data / "Zelvon Software/Zelnav/Zelvon.exe");
}

// A browser that cannot be started after all (its ELF loader is missing) is said on standard
// error and reported by the silent install, as the errors before the swap are.
TEST_F(DesktopUserTest, BrowserThatDoesNotStartIsReported) {
  const std::string as_user =
      faults::AsOrdinaryUser({root_ / "home", root_ / "tmp", root_ / "run"});
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree);
  std::string program = ReadFile("/bin/true");
  const std::size_t loader = program.find("/ld-linux");
  ASSERT_NE(loader, std::string::npos);
  program[loader + 1] = 'X';  // "/lX-linux...": a loader that does not exist
  WriteFile(tree / "Zelvon.exe", program);
  fs::permissions(tree / "Zelvon.exe", fs::perms::owner_all);
  PackPackage(tree);
  StartServer();
  std::map<std::string, std::string> env = user_->Environment();
  env["DISPLAY"] = ":197";
  const std::string errors = RunWith(env, as_user);
  EXPECT_TRUE(BrowserInstalled());
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): windows 2"), std::string::npos)
      << errors;
  EXPECT_FALSE(test_support::ReportExtras(root_ / "server", "Silent install error (/S)").empty());
}

}  // namespace
