#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ReleaseServer.h"

namespace {

namespace fs = std::filesystem;
using release_server::Fault;

// Runs the real build/bin/Installer silently in a private home and temporary folder against a
// loopback release server.
class SilentInstallFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("zelvon-faults-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    std::ofstream(root_ / "package.exe", std::ios::binary) << std::string(700 * 1024, 'z');
  }
  void TearDown() override {
    if (server_) server_->Stop();
    fs::remove_all(root_);
  }

  void StartServer(std::set<Fault> faults) {
    release_server::Options options;
    options.dir = root_ / "server";
    options.package = root_ / "package.exe";
    options.faults = std::move(faults);
    server_ = std::make_unique<release_server::ReleaseServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
  }

  // One silent run, ended by `timeout` should it hang; its exit status and standard error.
  int Run(std::string& errors, bool trust_server = true, std::string telemetry_host = "",
          std::string prefix = "") {
    const std::string host = server_->host();
    if (telemetry_host.empty()) telemetry_host = host;
    const std::string root = root_.string();
    std::string command = "env HOME=" + root + "/home XDG_DATA_HOME=" + root +
                          "/home/data XDG_CONFIG_HOME=" + root + "/home/config XDG_RUNTIME_DIR=" +
                          root + " TMPDIR=" + root + "/tmp ZELVON_UPDATE_HOST=" + host +
                          " ZELVON_LICENSE_HOST=" + host + " ZELVON_ANALYTICS_HOST=" + telemetry_host +
                          " ZELVON_SENTRY_DSN=https://0123456789abcdef0123456789abcdef@" +
                          telemetry_host +
                          "/2";
    if (trust_server) command += " ZELVON_CA_BUNDLE=" + server_->cert_path().string();
    command += " timeout -s KILL 120 " + prefix + ZELVON_BIN_DIR "/Installer /s 2>" + root +
               "/stderr.txt";
    const int status = std::system(command.c_str());
    std::stringstream text;
    text << std::ifstream(root_ / "stderr.txt").rdbuf();
    errors = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The leftovers of a failed run: the install folder must not exist, and the temporary folder
  // must hold no work folder (the report queue's folder is meant to stay).
  void ExpectNothingLeft() {
    EXPECT_FALSE(fs::exists(root_ / "home/data/Zelvon Software/Zelnav"));
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      EXPECT_NE(entry.path().filename().string().rfind("zelnav_", 0), 0u)
          << "left behind: " << entry.path();
    }
  }

  fs::path root_;
  std::unique_ptr<release_server::ReleaseServer> server_;
};

// Every download failure of a silent install is reported once with its code, ends the process
// with 0 (never a crash or a hang) and leaves no work folder and no install folder behind.
TEST_F(SilentInstallFaultTest, DownloadFailuresEndCleanly) {
  struct Row {
    Fault fault;
    const char* report;  // what the report line says after "Installer(78): "
  };
  const Row rows[] = {
      {Fault::kPackage404, "download 404 Not Found"},
      {Fault::kPackage500, "download 500 Internal Server Error"},
      {Fault::kNoContentLength, "download 2 Unknown online file size."},
      {Fault::kShortBody, "download "},
      {Fault::kStallBody, "download 12002"},
      {Fault::kManifest404, "download 87 Invalid download url."},
      {Fault::kManifestWithoutUrl, "download 87 Invalid download url."},
      {Fault::kWrongSha512, "download 3 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(release_server::FaultName(row.fault)));
    StartServer({row.fault});
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    EXPECT_NE(errors.find(std::string("Silent install error (/S) Installer(78): ") + row.report),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    ExpectNothingLeft();
    server_->Stop();
    server_.reset();
  }
}

// A server whose certificate no trusted authority signed is never trusted: without the CA
// file the install fails on the handshake (after its attempts) and the package is never asked.
TEST_F(SilentInstallFaultTest, UntrustedCertificateFailsWithoutFallback) {
  StartServer({});
  std::string errors;
  EXPECT_EQ(Run(errors, /*trust_server=*/false), 0);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): download"), std::string::npos)
      << errors;
  EXPECT_TRUE(server_->RequestsTo("/download/package.exe").empty());
  ExpectNothingLeft();
}

// With the analytics collector and the error service both unreachable, a failed install still
// ends the same way, with 0 and its report line, and the package is asked exactly once.
TEST_F(SilentInstallFaultTest, TelemetryDownChangesNothing) {
  StartServer({Fault::kPackage404});
  std::string errors;
  EXPECT_EQ(Run(errors, /*trust_server=*/true, /*telemetry_host=*/"127.0.0.1:1"), 0);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): download 404 Not Found"),
            std::string::npos)
      << errors;
  EXPECT_EQ(server_->RequestsTo("/download/package.exe").size(), 1u);
  ExpectNothingLeft();
}

// The disk filling up while the package is unpacked (a file-size limit on the installer, with
// SIGXFSZ ignored so that a write fails as on a full disk) fails the install with a report: the
// old browser stays as it was, nothing of the new one reaches the install folder and the work
// folder is removed.
TEST_F(SilentInstallFaultTest, DiskFullDuringExtractionKeepsTheOldBrowser) {
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree / "resources");
  fs::copy_file("/bin/true", tree / "Zelvon.exe");
  std::ofstream(tree / "resources" / "big.pak", std::ios::binary) << std::string(4 << 20, '\0');
  const std::string pack = "cd '" + tree.string() + "' && 7zz a -t7z -m0=lzma2 '" +
                           (root_ / "package.exe").string() + "' . >/dev/null 2>&1";
  fs::remove(root_ / "package.exe");
  ASSERT_EQ(std::system(pack.c_str()), 0);
  const fs::path install = root_ / "home/data/Zelvon Software/Zelnav";
  fs::create_directories(install);
  std::ofstream(install / "Zelvon.exe") << "old browser";
  StartServer({});
  std::string errors;
  const std::string limit =
      "bash -c 'trap \"\" XFSZ; exec prlimit --fsize=1048576 \"$0\" \"$@\"' ";
  EXPECT_EQ(Run(errors, true, "", limit), 0);
  EXPECT_EQ(server_->RequestsTo("/download/package.exe").size(), 1u);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): zip 1"), std::string::npos)
      << errors;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(install))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Zelvon.exe"});
  std::stringstream old;
  old << std::ifstream(install / "Zelvon.exe").rdbuf();
  EXPECT_EQ(old.str(), "old browser");
  for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
    EXPECT_NE(entry.path().filename().string().rfind("zelnav_", 0), 0u)
        << "left behind: " << entry.path();
  }
}

}  // namespace
