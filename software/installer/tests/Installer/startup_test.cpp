#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "Installer/Installer.h"
#include "Installer/SingleInstance.h"
#include "ReleaseServer.h"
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

// Runs build/bin/Installer against a release server in a private home.
class SilentInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zelvon-silent-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    std::ofstream(root_ / "package.exe", std::ios::binary) << std::string(700 * 1024, 'z');
  }
  void TearDown() override { fs::remove_all(root_); }

  void StartServer(std::set<release_server::Fault> faults) {
    release_server::Options options;
    options.dir = root_ / "server";
    options.package = root_ / "package.exe";
    options.faults = std::move(faults);
    server_ = std::make_unique<release_server::ReleaseServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
  }

  // The exit status and standard error of one run.
  int Run(const std::string& arguments, std::string& errors) {
    const std::string host = server_->host();
    const std::string command =
        "env HOME=" + root_.string() + "/home XDG_DATA_HOME=" + root_.string() +
        "/home/data XDG_RUNTIME_DIR=" + root_.string() + " TMPDIR=" + root_.string() +
        " ZELVON_UPDATE_HOST=" + host + " ZELVON_LICENSE_HOST=" + host +
        " ZELVON_ANALYTICS_HOST=" + host +
        " ZELVON_SENTRY_DSN=https://0123456789abcdef0123456789abcdef@" + host +
        "/2 ZELVON_CA_BUNDLE=" + server_->cert_path().string() + " " +
        ZELVON_BIN_DIR "/Installer " + arguments + " 2>" + (root_ / "stderr.txt").string();
    const int status = std::system(command.c_str());
    std::stringstream text;
    text << std::ifstream(root_ / "stderr.txt").rdbuf();
    errors = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path root_;
  std::unique_ptr<release_server::ReleaseServer> server_;
};

// A silent install asks the manifest with the fixed query, downloads the package with progress
// to 50 % and exits with 0.
TEST_F(SilentInstallTest, DownloadsThePackageAndExitsWithZero) {
  StartServer({});
  std::string errors;
  EXPECT_EQ(Run("/s", errors), 0);
  EXPECT_NE(errors.find("50.000000%"), std::string::npos) << errors;
  const auto manifests = server_->RequestsTo("/updater/v2/update/Stable/Stable.yml");
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].query.rfind("platform=win32&platformArch=x64&platformVer=", 0), 0u);
  EXPECT_EQ(server_->RequestsTo("/download/package.exe").size(), 1u);
}

// A package that answers 404 ends the silent install after one report, with exit code 0.
TEST_F(SilentInstallTest, DownloadErrorIsReportedAndExitsWithZero) {
  StartServer({release_server::Fault::kPackage404});
  std::string errors;
  EXPECT_EQ(Run("/S", errors), 0);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): download 404 Not Found"),
            std::string::npos)
      << errors;
  EXPECT_EQ(server_->RequestsTo("/download/package.exe").size(), 1u);
  bool reported = false;
  for (const auto& request : server_->RequestsTo("/api/2/envelope/")) {
    reported = reported || request.body.find("Silent install error (/S)") != std::string::npos;
  }
  EXPECT_TRUE(reported);
  // The start-up's "installer-run" reached the collector before the process ended.
  std::ifstream records(root_ / "server" / "requests.jsonl");
  nlohmann::ordered_json run;
  for (std::string line; std::getline(records, line);) {
    const auto record = nlohmann::ordered_json::parse(line);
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
TEST_F(SilentInstallTest, SecondInstallerEndsAtOnce) {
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
