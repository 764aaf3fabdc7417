#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReleaseServer.h"
#include "support/Files.h"
#include "support/InstallerRun.h"
#include "support/IsolatedUser.h"
#include "support/Poll.h"
#include "support/ReleaseServerFixture.h"
#include "support/TempRoot.h"
#include "tests/archive/ArchiveFixture.h"

namespace faults {

namespace fs = std::filesystem;

// How the silent install's error line on standard error begins; the step's code and cause
// follow.
inline constexpr char kReportPrefix[] = "Silent install error (/S) Installer(78): ";

// Runs the real build/bin/Installer silently as one isolated desktop user (a private home,
// data, configuration, runtime and temporary folder) against a loopback release server, which
// also plays the analytics collector and the error-report service.
class SilentInstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<test_support::TempRoot>("zelvon-faults-");
    root_ = temp_->path();
    user_ = std::make_unique<test_support::IsolatedUser>(root_);
    MakeHome();
    install_ = user_->install_dir();
  }
  void TearDown() override {
    if (server_)
      server_->Stop();
    WaitForStrayProcesses();
    temp_.reset();
  }

  // A fresh home (with its data folder, where the browser goes) and temporary folder.
  void MakeHome() { user_->Make(); }

  // Packs `tree` into the package the server hands out (7zz, LZMA2).
  void PackPackage(const fs::path& tree) {
    fs::remove(package());
    ASSERT_EQ(archive_test::Shell("cd " + archive_test::Quote(tree) + " && 7zz a -t7z -snl " +
                                  "-m0=lzma2 " + archive_test::Quote(package()) + " ."),
              0);
  }
  // A package of a browser that installs: Zelvon.exe and a resource file of `resource_bytes`
  // zeros.
  void MakeBrowserPackage(std::size_t resource_bytes) {
    const fs::path tree = root_ / "tree";
    fs::create_directories(tree / "resources");
    fs::copy_file("/bin/true", tree / "Zelvon.exe", fs::copy_options::overwrite_existing);
    archive_test::WriteFile(tree / "resources" / "big.pak", std::string(resource_bytes, '\0'));
    PackPackage(tree);
  }
  // A package of a browser that installs, about `bytes` bytes that do not compress.
  void MakeIncompressiblePackage(std::size_t bytes) {
    const fs::path tree = root_ / "tree";
    fs::create_directories(tree / "resources");
    fs::copy_file("/bin/true", tree / "Zelvon.exe", fs::copy_options::overwrite_existing);
    archive_test::WriteFile(tree / "resources" / "noise.pak", archive_test::RandomBytes(bytes, 13));
    PackPackage(tree);
  }
  fs::path package() const { return root_ / "package.exe"; }

  // `manifest`, when not empty, is the manifest's text (see release_server::Options).
  void StartServer(std::set<release_server::Fault> faults = {}, std::string manifest = {}) {
    release_server::Options options;
    options.dir = root_ / "server";
    options.package = package();
    options.faults = std::move(faults);
    options.manifest = std::move(manifest);
    server_ = test_support::StartReleaseServer(std::move(options));
    ASSERT_TRUE(server_);
  }

  // The command line of one silent run, its standard error to ROOT/stderr.txt. No display and
  // no settings service: a browser that installs is neither started on the desktop of whoever
  // runs the tests nor pinned to their dock. `prefix` goes in front of the installer (a
  // limit, a private mount); the server is trusted through its CA file unless told otherwise.
  std::string Command(bool trust_server = true,
                      std::string telemetry_host = "",
                      const std::string& prefix = "") const {
    test_support::InstallerRun run;
    run.With(user_->Environment())
        .With(test_support::ServiceEnvironment(*server_, telemetry_host, trust_server))
        .With({{"GSETTINGS_BACKEND", "memory"}});
    run.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    run.prefix = prefix;
    run.arguments = {"/s"};
    run.stderr_file = root_ / "stderr.txt";
    return run.Command();
  }

  // One whole silent run, ended by `timeout` should it hang: its exit status (-1 when it did
  // not exit) and standard error.
  int Run(std::string& errors,
          bool trust_server = true,
          std::string telemetry_host = "",
          const std::string& prefix = "") {
    const std::string command =
        Command(trust_server, std::move(telemetry_host), "timeout -s KILL 120 " + prefix);
    const int status = std::system(command.c_str());
    errors = test_support::ReadFile(root_ / "stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Starts a silent run and returns the installer's process id at once.
  pid_t Start() {
    const std::string command = Command();
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // Polls (every 2 ms, at most 120 s) until `ready` holds or `pid` has ended; true when
  // `ready` held while the process still ran.
  static bool WaitUntil(pid_t pid, const std::function<bool()>& ready) {
    bool ended = false;
    const bool done = test_support::PollUntil(
        [&] {
          if (ready())
            return true;
          ended = waitpid(pid, nullptr, WNOHANG) == pid;
          return ended;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(2));
    return done && !ended;
  }

  // The installer's work folders ("zelnav_*") in the private temporary folder.
  std::vector<fs::path> WorkFolders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(user_->tmp()))
      if (entry.path().filename().string().rfind("zelnav_", 0) == 0)
        folders.push_back(entry);
    return folders;
  }

  // Nothing of a run is left but the install folder and the report queue: no work folder, no
  // side folder beside the install folder.
  void ExpectNoLeftovers() {
    for (const fs::path& folder : WorkFolders())
      ADD_FAILURE() << "left behind: " << folder;
    if (!fs::exists(install_.parent_path()))
      return;
    for (const auto& entry : fs::directory_iterator(install_.parent_path()))
      EXPECT_EQ(entry.path(), install_) << "left behind: " << entry.path();
  }
  // What a failed first install leaves: nothing, not even the install folder.
  void ExpectNothingLeft() {
    EXPECT_FALSE(fs::exists(install_));
    ExpectNoLeftovers();
  }
  bool BrowserInstalled() const { return fs::exists(install_ / "Zelvon.exe"); }

  // The progress lines a silent run wrote ("NN.N%") never went back, and there were some.
  static void ExpectProgressRises(const std::string& errors) {
    std::istringstream lines(errors);
    std::string line;
    double last = 0;
    int count = 0;
    while (std::getline(lines, line)) {
      if (line.empty() || line.back() != '%')
        continue;
      const double percent = std::stod(line);
      EXPECT_GE(percent, last) << "progress went back after " << count << " lines";
      last = percent;
      ++count;
    }
    EXPECT_GT(count, 0) << errors;
  }

  // Waits (at most 30 s) until no process runs a program from below the test's folder: the
  // console extraction tool a killed installer had started goes on by itself for a moment.
  void WaitForStrayProcesses() const {
    for (int i = 0; i < 3000 && !StrayProcesses().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<pid_t> StrayProcesses() const {
    std::vector<pid_t> found;
    if (root_.empty())  // a test skipped before its folder was made
      return found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos)
        continue;
      std::error_code link_error;
      const std::string exe = fs::read_symlink(entry.path() / "exe", link_error).string();
      if (!link_error && exe.rfind(root_.string() + "/", 0) == 0)
        found.push_back(std::stoi(name));
    }
    return found;
  }

  std::unique_ptr<test_support::TempRoot> temp_;
  std::unique_ptr<test_support::IsolatedUser> user_;
  fs::path root_;
  fs::path install_;
  std::unique_ptr<release_server::ReleaseServer> server_;
};

}  // namespace faults
