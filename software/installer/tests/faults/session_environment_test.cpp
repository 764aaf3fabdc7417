#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "SilentInstallFixture.h"
#include "support/Files.h"
#include "support/InstallerRun.h"
#include "support/Ports.h"
#include "support/RecordedRequests.h"

namespace {

namespace fs = std::filesystem;

// What a person's session hands the installer: a pipe that closes early, an unusable TMPDIR, a
// display that never answers, a desktop without one of its libraries.
class SessionEnvironmentTest : public faults::SilentInstallFixture {
 protected:
  // The silent run of the fixture, as a run to adjust.
  test_support::InstallerRun SilentRun() const {
    test_support::InstallerRun run;
    run.With(user_->Environment())
        .With(test_support::ServiceEnvironment(*server_))
        .With({{"GSETTINGS_BACKEND", "memory"}});
    run.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    run.arguments = {"/s"};
    run.stderr_file = root_ / "stderr.txt";
    return run;
  }
  // Runs `run` to its end (killed after `limit` seconds should it hang): its exit code, -1 when
  // it did not exit normally; `errors` gets its standard error.
  int RunToEnd(test_support::InstallerRun run, std::string& errors, int limit = 120) {
    run.prefix = "timeout -s KILL " + std::to_string(limit) + " " + run.prefix;
    const int status = std::system(run.Command().c_str());
    errors = test_support::ReadFile(root_ / "stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// `Installer /s 2>&1 | head -c1`: every write to standard output and error fails (the pipe has
// no reader), and the install still completes and cleans up after itself.
TEST_F(SessionEnvironmentTest, ClosedOutputPipeDoesNotEndTheInstall) {
  MakeBrowserPackage(64 * 1024);
  StartServer();
  test_support::InstallerRun run = SilentRun();
  run.stderr_file.clear();
  run.prefix = "timeout -s KILL 120 ";
  const std::string command = run.Command();
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  close(pipe_fds[0]);  // nobody reads: the reader is gone before the first line
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(BrowserInstalled());
  ExpectNoLeftovers();
}

// A TMPDIR that is empty, relative, missing or a file is taken as unset, as the C library
// does: the install uses /tmp and succeeds.
TEST_F(SessionEnvironmentTest, UnusableTmpdirFallsBackToTmp) {
  MakeBrowserPackage(64 * 1024);
  StartServer();
  const fs::path file = root_ / "a-file";
  std::ofstream(file) << "not a folder";
  for (const std::string& tmpdir :
       {std::string(), std::string("relative/tmp"), (root_ / "missing").string(), file.string()}) {
    SCOPED_TRACE("TMPDIR=" + tmpdir);
    test_support::InstallerRun run = SilentRun();
    // Nothing is reported: no report queue is left in the machine's /tmp.
    run.With({{"TMPDIR", tmpdir}, {"ZELVON_SENTRY_DSN", ""}});
    std::string errors;
    EXPECT_EQ(RunToEnd(run, errors), 0);
    EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
    EXPECT_TRUE(BrowserInstalled()) << errors;
    EXPECT_FALSE(fs::exists(root_ / "missing"));
  }
}

// A TCP display on 127.0.0.1 that accepts connections and never answers (a forwarded display
// whose far end is gone): its number and the listener.
struct SilentDisplay {
  std::string name;
  std::unique_ptr<test_support::SilentListener> listener;
};

SilentDisplay MakeSilentDisplay() {
  constexpr int kX11TcpPort = 6000;
  for (int number = 100 + getpid() % 200; number < 1000; ++number) {
    try {
      auto listener = std::make_unique<test_support::SilentListener>(kX11TcpPort + number);
      return {"127.0.0.1:" + std::to_string(number) + ".0", std::move(listener)};
    } catch (const std::runtime_error&) {
      // taken: the next number
    }
  }
  return {};
}

// A failing silent install on such a display prints its error, sends its report (whose scope
// asks the display for the monitor's size) and exits.
TEST_F(SessionEnvironmentTest, SilentDisplayDoesNotHoldTheSilentInstall) {
  const SilentDisplay display = MakeSilentDisplay();
  ASSERT_TRUE(display.listener);
  MakeBrowserPackage(1024);
  StartServer({release_server::Fault::kPackage404});
  test_support::InstallerRun run = SilentRun();
  run.unset = {"WAYLAND_DISPLAY"};
  run.With({{"DISPLAY", display.name}});
  std::string errors;
  EXPECT_EQ(RunToEnd(run, errors, 60), 0) << errors;
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78)"), std::string::npos) << errors;
  EXPECT_EQ(test_support::ReportExtras(root_ / "server", "Silent install error (/S)").size(), 1u);
  EXPECT_FALSE(BrowserInstalled());
}

// The interactive installer on such a display says it cannot open it and exits, releasing the
// one-installer guard: the next run is not stopped by it.
TEST_F(SessionEnvironmentTest, SilentDisplayEndsTheInteractiveInstaller) {
  const SilentDisplay display = MakeSilentDisplay();
  ASSERT_TRUE(display.listener);
  MakeBrowserPackage(1024);
  StartServer();
  test_support::InstallerRun run = SilentRun();
  run.arguments.clear();
  run.unset = {"WAYLAND_DISPLAY"};
  run.With({{"DISPLAY", display.name}});
  std::string errors;
  EXPECT_EQ(RunToEnd(run, errors, 60), 0) << errors;
  EXPECT_NE(errors.find("cannot open the X display " + display.name), std::string::npos) << errors;
  EXPECT_EQ(RunToEnd(SilentRun(), errors), 0);
  EXPECT_TRUE(BrowserInstalled()) << errors;
}

// The file the dynamic loader maps for `soname`, or empty when this machine has none.
fs::path LibraryFile(const char* soname) {
  void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr)
    return {};
  link_map* map = nullptr;
  fs::path path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
    path = fs::canonical(map->l_name);
  dlclose(handle);
  return path;
}

// On a desktop without librsvg (hidden here in a private mount namespace), where an install
// stops before it starts for want of the library, both uninstall modes still run the browser's
// uninstaller: they draw nothing and need none of the desktop's libraries.
TEST_F(SessionEnvironmentTest, UninstallWorksWithoutTheDesktopLibraries) {
  if (geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and mount namespaces";
  const fs::path library = LibraryFile("librsvg-2.so.2");
  ASSERT_FALSE(library.empty());
  const std::string without_library = "unshare -m sh -c 'mount --bind /dev/null \"" +
                                      library.string() + "\" || exit 99; exec \"$0\" \"$@\"' ";
  MakeBrowserPackage(1024);
  StartServer();

  test_support::InstallerRun install = SilentRun();
  install.prefix = without_library;
  std::string errors;
  ASSERT_EQ(RunToEnd(install, errors), 0);
  ASSERT_NE(errors.find("Installer: "), std::string::npos) << errors;
  ASSERT_FALSE(BrowserInstalled()) << "the library is not missing: " << errors;

  const fs::path record = root_ / "uninstaller-arguments";
  fs::create_directories(install_);
  const fs::path uninstaller = install_ / "Uninstall Zelvon.exe";
  std::ofstream(uninstaller) << "#!/bin/sh\necho \"$@\" >>'" << record.string() << "'\n";
  fs::permissions(uninstaller, fs::perms::owner_all);
  for (const char* mode : {"--uninstall", "--silent-uninstall"}) {
    test_support::InstallerRun uninstall = SilentRun();
    uninstall.arguments = {mode};
    uninstall.prefix = without_library;
    EXPECT_EQ(RunToEnd(uninstall, errors), 0) << mode;
    EXPECT_EQ(errors, "") << mode;
  }
  EXPECT_EQ(test_support::ReadFile(record), "/currentuser\n/currentuser /S\n");
}

}  // namespace
