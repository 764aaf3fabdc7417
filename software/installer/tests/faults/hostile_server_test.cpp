// Runs of the real silent installer against a server that lies about sizes, trickles, sends
// manifests in unusual shapes or answers in ways no retry can mend.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "SilentInstallFixture.h"

namespace {

namespace fs = std::filesystem;
using release_server::Fault;

using faults::kReportPrefix;

// The minimum-rate window is shortened through the installer's testing knob, so that a
// trickling server is given up after seconds instead of 30 s.
std::string ShortRateWindow(int seconds) {
  return "env ZELVON_TESTING_MIN_RATE_WINDOW_SECONDS=" + std::to_string(seconds) + " ";
}

// The peak resident memory (VmHWM) of a running process in KiB; -1 once it has gone.
long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

class HostileServerTest : public faults::SilentInstallFixture {
 protected:
  std::size_t PackageRequests() const {
    return test_support::BodyRequests(*server_, "/download/" + package().filename().string())
        .size();
  }
};

// A server that announces 2 GiB (the manifest agrees) and then trickles costs memory for what
// has arrived, not for what was announced; the trickle ends as a time-out.
TEST_F(HostileServerTest, HugeAnnouncementTakesMemoryOnlyAsBytesArrive) {
  MakeBrowserPackage(1024);
  StartServer({Fault::kHugeAnnounce});
  const std::string command = Command(true, "", ShortRateWindow(3));
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  long peak_kib = 0;
  int status = 0;
  // Polls until the run ends; a run still going after 200 s is killed (a hang, not a timing:
  // an unoptimised build spends half a minute just sizing the 2 GiB buffer).
  for (int i = 0; i < 10000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    peak_kib = std::max(peak_kib, PeakResidentKiB(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the run did not end";
  }
  EXPECT_GT(peak_kib, 0);
  // Far below the 2 GiB announced (a sanitizer build adds an eighth of it as shadow memory).
  EXPECT_LT(peak_kib, 512 * 1024) << "peak resident KiB";
  const std::string errors = archive_test::ReadFile(root_ / "stderr.txt");
  EXPECT_NE(errors.find(std::string(kReportPrefix) + "download 12002"), std::string::npos)
      << errors;
  ExpectNothingLeft();
}

// A server that trickles a byte a second ends the silent run by itself with a time-out, after
// one request; a slow server that keeps moving (50 KiB/s) installs.
TEST_F(HostileServerTest, TricklingServerTimesOutWhileASlowOneInstalls) {
  MakeIncompressiblePackage(250 * 1024);
  StartServer({Fault::kTrickleBody});
  std::string errors;
  EXPECT_EQ(Run(errors, true, "", ShortRateWindow(3) + "timeout -s KILL 60 "), 0);
  EXPECT_NE(errors.find(std::string(kReportPrefix) + "download 12002"), std::string::npos)
      << errors;
  EXPECT_EQ(PackageRequests(), 1u);
  ExpectNothingLeft();
  server_->Stop();

  StartServer({Fault::kSlow50k});
  EXPECT_EQ(Run(errors, true, "", ShortRateWindow(2)), 0);
  EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
  EXPECT_TRUE(BrowserInstalled());
  ExpectNoLeftovers();
}

// Manifests with CR LF line ends, or with a commented-out entry above the real one, install
// the package the real entry names (checked against its hash); the comment's URL is never
// asked for.
TEST_F(HostileServerTest, ManifestShapesInstallTheRealEntry) {
  MakeBrowserPackage(1024);
  for (const Fault fault : {Fault::kCrlfManifest, Fault::kCommentUrlManifest}) {
    SCOPED_TRACE(std::string(release_server::FaultName(fault)));
    MakeHome();
    StartServer({fault});
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
    EXPECT_TRUE(BrowserInstalled());
    EXPECT_EQ(PackageRequests(), 1u);
    EXPECT_TRUE(server_->RequestsTo(release_server::kCommentUrlPath).empty());
    ExpectNoLeftovers();
    server_->Stop();
  }
}

// A server that announces more on every attempt and sends a little more each time (the manifest
// gives no size) cannot keep the download going: a body of another size never counts as
// progress, and the third change of the size ends the download.
TEST_F(HostileServerTest, GrowingAnnouncementsEndTheDownload) {
  MakeBrowserPackage(1024);
  StartServer({Fault::kGrowingBody});
  std::string errors;
  EXPECT_EQ(Run(errors), 0);
  EXPECT_NE(errors.find(std::string(kReportPrefix) + "download 1 "), std::string::npos) << errors;
  EXPECT_EQ(PackageRequests(), 4u);
  ExpectNothingLeft();
}

// The manifest is read as YAML: the package is the first entry of the top-level "files" (else
// the top-level "path"), whatever the layout, and a "url" anywhere else is never asked for.
// An entry without a well-formed sha512 is refused before anything is fetched.
TEST_F(HostileServerTest, ManifestsAreReadAsYaml) {
  MakeBrowserPackage(1024);
  const std::string evil = "https://{host}/download/evil.exe";
  const std::string entry = "files:\n  - url: {url}\n    sha512: {sha512}\n    size: {size}\n";
  struct Row {
    const char* name;
    std::string manifest;
    const char* report;  // after "Installer(78): "; empty when the package installs
  };
  const Row rows[] = {
      {"url in a block scalar", "releaseNotes: |\n  url: " + evil + "\n" + entry, ""},
      {"url in a quoted multi-line string",
       "releaseNotes: \"fixed\n  url: " + evil + "\"\n" + entry, ""},
      {"url in a nested mapping above files",
       "extra:\n  url: " + evil + "\n  sha512: {sha512}\n" + entry, ""},
      {"byte-order mark", "\xEF\xBB\xBF" + entry, ""},
      {"carriage returns only", "files:\r  - url: {url}\r    sha512: {sha512}\r    size: {size}\r",
       ""},
      {"tab after the colon", "files:\n  - url:\t{url}\n    sha512:\t{sha512}\n", ""},
      {"flow mapping", "files: [{url: {url}, sha512: {sha512}, size: {size}}]\n", ""},
      {"top-level path", "version: 1.0.0\npath: {url}\nsha512: {sha512}\n", ""},
      {"empty sha512", "files:\n  - url: " + evil + "\n    sha512: ''\n", "download 6 "},
      {"no sha512", "files:\n  - url: " + evil + "\n    size: {size}\n", "download 6 "},
      {"ill-formed sha512", "files:\n  - url: {url}\n    sha512: AAAA==\n", "download 6 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeHome();
    StartServer({}, row.manifest);
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    if (*row.report == '\0') {
      EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
      EXPECT_TRUE(BrowserInstalled());
      EXPECT_EQ(PackageRequests(), 1u);
    } else {
      EXPECT_NE(errors.find(std::string(kReportPrefix) + row.report), std::string::npos) << errors;
      EXPECT_FALSE(BrowserInstalled());
    }
    EXPECT_TRUE(server_->RequestsTo("/download/evil.exe").empty());
    server_->Stop();
  }
}

// Answers that no retry can mend end the install after one attempt, with their own code.
TEST_F(HostileServerTest, PermanentFailuresEndAfterOneAttempt) {
  MakeBrowserPackage(1024);
  struct Row {
    Fault fault;
    const char* report;    // what the report line says after "Installer(78): "
    std::size_t requests;  // to the package's path: one attempt
  };
  const Row rows[] = {
      {Fault::kRedirectHttp, "download 12006", 1},
      {Fault::kRedirectLoop, "download 12156", 11},  // the request and ten redirects
      {Fault::kBadContentLength, "download 12152", 1},
      {Fault::kSizeMismatch, "download 4 Online file size does not match the release manifest.", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(release_server::FaultName(row.fault)));
    StartServer({row.fault});
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    EXPECT_NE(errors.find(std::string(kReportPrefix) + row.report), std::string::npos) << errors;
    EXPECT_EQ(PackageRequests(), row.requests);
    ExpectNothingLeft();
    server_->Stop();
  }
}

}  // namespace
