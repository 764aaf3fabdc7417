#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "Installer/RunMode.h"
#include "Installer/SingleInstance.h"
#include "ReleaseServer.h"
#include "support/Files.h"
#include "support/InstallerRun.h"
#include "support/IsolatedUser.h"
#include "support/RecordedRequests.h"
#include "support/ReleaseServerFixture.h"
#include "support/TempRoot.h"
#include "system/WindowsCategory.h"

namespace {

namespace fs = std::filesystem;

// The silent switch is found anywhere in the whole command line, in any case, only as a word
// of its own.
TEST(StartupTest, SilentSwitch) {
  struct Row {
    const char* command_line;
    bool silent;
  };
  const Row rows[] = {
      {"Installer /s", true},
      {"Installer /S", true},
      {"Installer /silent", true},
      {"Installer /SiLeNt", true},
      {"Installer\t/s\r\n", true},
      {"Installer /s /silent", true},
      {"\"/home/a /s b/Installer\"", true},
      {"Installer /silently", false},
      {"Installer /sx", false},
      {"Installer -s", false},
      {"Installer --silent", false},
      {"Installer", false},
      {"/s", true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(IsSilentMode(row.command_line), row.silent) << row.command_line;
}

// The uninstall switches are case-sensitive substrings of the arguments and win over /s; the
// first one wins over the second.
TEST(StartupTest, RunModes) {
  struct Row {
    const char* arguments;
    RunMode mode;
  };
  const Row rows[] = {
      {"--uninstall", RunMode::interactive_uninstall},
      {"--silent-uninstall", RunMode::silent_uninstall},
      {"--silent-uninstall --uninstall", RunMode::interactive_uninstall},
      {"--uninstaller-x", RunMode::interactive_uninstall},
      {"x--silent-uninstallx", RunMode::silent_uninstall},
      {"/s --uninstall", RunMode::interactive_uninstall},
      {"--UNINSTALL", RunMode::interactive_install},
      {"--SILENT-UNINSTALL /s", RunMode::silent_install},
      {"/s", RunMode::silent_install},
      {"", RunMode::interactive_install},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ChooseRunMode(row.arguments, std::string("Installer ") + row.arguments), row.mode)
        << row.arguments;
  }
}

// Runs build/bin/Installer as an isolated user against a release server.
class StartupInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_.Make();
    std::ofstream(root_.path() / "package.exe", std::ios::binary) << std::string(700 * 1024, 'z');
  }

  void StartServer(std::set<release_server::Fault> faults) {
    release_server::Options options;
    options.dir = root_.path() / "server";
    options.package = root_.path() / "package.exe";
    options.faults = std::move(faults);
    server_ = test_support::StartReleaseServer(std::move(options));
    ASSERT_TRUE(server_);
  }

  // The exit status and standard error of one run.
  int Run(const std::string& arguments, std::string& errors) {
    test_support::InstallerRun run;
    run.With(user_.Environment()).With(test_support::ServiceEnvironment(*server_));
    run.arguments = {arguments};
    run.stderr_file = root_.path() / "stderr.txt";
    const int status = run.Wait();
    errors = test_support::ReadFile(run.stderr_file);
    return status;
  }

  test_support::TempRoot root_{"zelvon-silent-"};
  test_support::IsolatedUser user_{root_.path()};
  std::unique_ptr<release_server::ReleaseServer> server_;
};

// A silent install asks the manifest with the fixed query, downloads the package with progress
// to 50 % and exits with 0.
TEST_F(StartupInstallTest, DownloadsThePackageAndExitsWithZero) {
  StartServer({});
  std::string errors;
  EXPECT_EQ(Run("/s", errors), 0);
  EXPECT_NE(errors.find("50.000000%"), std::string::npos) << errors;
  const auto manifests = server_->RequestsTo("/updater/v2/update/Stable/Stable.yml");
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].query.rfind("platform=win32&platformArch=x64&platformVer=", 0), 0u);
  EXPECT_EQ(test_support::BodyRequests(*server_, "/download/package.exe").size(), 1u);
}

// A package that answers 404 ends the silent install after one report, with exit code 0.
TEST_F(StartupInstallTest, DownloadErrorIsReportedAndExitsWithZero) {
  StartServer({release_server::Fault::kPackage404});
  std::string errors;
  EXPECT_EQ(Run("/S", errors), 0);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): download 404 Not Found"),
            std::string::npos)
      << errors;
  EXPECT_EQ(test_support::BodyRequests(*server_, "/download/package.exe").size(), 1u);
  bool reported = false;
  for (const auto& request : server_->RequestsTo("/api/2/envelope/")) {
    reported = reported || request.body.find("Silent install error (/S)") != std::string::npos;
  }
  EXPECT_TRUE(reported);
  // The start-up's "installer-run" reached the collector before the process ended.
  nlohmann::ordered_json run;
  for (auto& record : test_support::RecordedRequests(root_.path() / "server")) {
    if (record.value("kind", "") == "hit" && record["event"].value("action", "") == "installer-run")
      run = record["event"];
  }
  ASSERT_TRUE(run.is_object());
  EXPECT_EQ(run["installer-name"], "Installer");
  EXPECT_EQ(run["silent-param"], "true");
  EXPECT_EQ(run["installer-type"], "online");
  EXPECT_FALSE(run.contains("partnerID"));
}

// A second installer exits with 0 at once, after its report, and asks nothing of the server.
TEST_F(StartupInstallTest, SecondInstallerEndsAtOnce) {
  StartServer({});
  SingleInstanceGuard lock;
  std::error_code error;
  ASSERT_TRUE(TakeSingleInstanceLock(lock, error)) << error.message();
  std::string errors;
  EXPECT_EQ(Run("/s", errors), 0);
  lock = {};
  EXPECT_NE(errors.find("Installer already running Installer(129): windows 17"), std::string::npos)
      << errors;
  EXPECT_TRUE(server_->RequestsTo("/updater/v2/update/Stable/Stable.yml").empty());
}

}  // namespace
