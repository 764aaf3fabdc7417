// Runs of the real silent installer that unpack the package while it arrives: the directory and
// the small streams fetched ahead by Range, the rest as the download brings it; and what must
// hold when that cannot be done or does not hold.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "SilentInstallFixture.h"

namespace {

namespace fs = std::filesystem;
using release_server::Fault;

using faults::kReportPrefix;

class StreamedInstallTest : public faults::SilentInstallFixture {
 protected:
  // A package as releases are made (archive_test::MakeReleaseLikePackage).
  void MakeStreamedPackage() {
    tree_ = root_ / "tree";
    ASSERT_TRUE(archive_test::MakeReleaseLikePackage(tree_, package(), 5 << 20));
  }

  std::string PackagePath() const { return "/download/" + package().filename().string(); }
  std::uint64_t PackageSize() const { return fs::file_size(package()); }

  // Whether the small resource is unpacked in a work folder of the run.
  bool FirstResourceUnpacked() const {
    for (const fs::path& folder : WorkFolders()) {
      if (fs::exists(folder / "unpacked_browser" / "resources" / "a-first.pak"))
        return true;
    }
    return false;
  }

  // Starts a silent run and waits for the small resource to be unpacked: how much of the
  // package the server had sent by then, or nullopt when the run ended first.
  std::optional<std::uint64_t> SentWhenFirstUnpacked(pid_t pid) {
    std::uint64_t sent = 0;
    if (!WaitUntil(pid, [&] {
          if (!FirstResourceUnpacked())
            return false;
          sent = server_->BytesSent(PackagePath());
          return true;
        })) {
      return std::nullopt;
    }
    return sent;
  }

  // Waits for the run to end: its exit status, and its standard error in `errors`.
  int Finish(pid_t pid, std::string& errors) {
    int status = 0;
    waitpid(pid, &status, 0);
    errors = test_support::ReadFile(root_ / "stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A run that installed the package, byte for byte, without a report, the bar never going
  // back.
  void ExpectThePackageInstalled(const std::string& errors) {
    EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
    ExpectProgressRises(errors);
    EXPECT_EQ(test_support::Snapshot(install_, test_support::RunBit::kRecorded),
              test_support::Snapshot(tree_, test_support::RunBit::kRecorded));
  }

  // Spans were fetched ahead: the package's end first, asked for before the download's answer
  // and so without If-Range (the directory's last bytes and the rest of the end, which meet and
  // reach the last byte; each asked again if cut), every other one under If-Range with a strong
  // validator.
  void ExpectSpansUnderIfRange() {
    const auto spans = test_support::SpanRequests(*server_, PackagePath());
    ASSERT_FALSE(spans.empty());
    std::set<std::pair<std::uint64_t, std::uint64_t>> early;
    for (const auto& span : spans) {
      const auto if_range = span.headers.find("If-Range");
      if (if_range != span.headers.end()) {
        EXPECT_EQ(if_range->second.front(), '"');
        continue;
      }
      const std::string range = span.headers.find("Range")->second;
      std::uint64_t first = 0;
      std::uint64_t last = 0;
      ASSERT_EQ(std::sscanf(range.c_str(), "bytes=%" SCNu64 "-%" SCNu64, &first, &last), 2)
          << range;
      early.emplace(first, last);
    }
    ASSERT_FALSE(early.empty());
    std::uint64_t end = early.begin()->first;
    for (const auto& [first, last] : early) {
      EXPECT_EQ(first, end);
      end = last + 1;
    }
    EXPECT_EQ(end, PackageSize());
    EXPECT_GE(early.size(), 2u) << "the directory's span comes apart from the rest of the end";
  }

  fs::path tree_;
};

// The browser is being unpacked long before the last byte of its package arrives, and what is
// installed is the package, byte for byte.
TEST_F(StreamedInstallTest, PackageIsUnpackedWhileItArrives) {
  MakeStreamedPackage();
  StartServer({Fault::kPacedBody});
  const pid_t pid = Start();
  const std::optional<std::uint64_t> sent = SentWhenFirstUnpacked(pid);
  std::string errors;
  EXPECT_EQ(Finish(pid, errors), 0);
  ASSERT_TRUE(sent.has_value()) << "nothing unpacked while the package arrived; " << errors;
  EXPECT_LT(*sent, PackageSize() * 3 / 4);
  ExpectThePackageInstalled(errors);
  ExpectSpansUnderIfRange();
  // One download of the package, and the spans once more at most.
  EXPECT_EQ(test_support::BodyRequests(*server_, PackagePath()).size(), 1u);
  EXPECT_LE(server_->BytesSent(PackagePath()), PackageSize() * 11 / 10);
  ExpectNoLeftovers();
}

// Connections that break (the download's or a span's, with a reset or a clean close) are
// resumed into the same stream; a server that answers Range with the whole body gets the
// package unpacked once it is in. The tree is the package's every time.
TEST_F(StreamedInstallTest, CutsAndIgnoredRangesStillInstallThePackage) {
  MakeStreamedPackage();
  for (const std::set<Fault>& faults :
       std::vector<std::set<Fault>>{{Fault::kCutBodyReset},
                                    {Fault::kCutBodyClose},
                                    {Fault::kIgnoreRange},
                                    {Fault::kIgnoreRange, Fault::kCutBodyClose}}) {
    std::string names;
    for (const Fault fault : faults)
      names += std::string(release_server::FaultName(fault)) + " ";
    SCOPED_TRACE(names);
    MakeHome();
    fs::remove_all(install_);
    StartServer(faults);
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    ExpectThePackageInstalled(errors);
    if (faults.count(Fault::kIgnoreRange) == 0)
      ExpectSpansUnderIfRange();
    ExpectNoLeftovers();
    server_->Stop();
  }
}

// A body that starts over after part of it was unpacked (a resume answered whole) ends the
// stream: what was unpacked goes, the whole package is unpacked once it is in, and the bar
// never goes back.
TEST_F(StreamedInstallTest, BodyStartedOverIsUnpackedAgainFromTheWhole) {
  MakeStreamedPackage();
  StartServer({Fault::kPacedBody, Fault::kCutBodyClose, Fault::kWholeResume});
  std::string errors;
  EXPECT_EQ(Run(errors), 0);
  ExpectThePackageInstalled(errors);
  ExpectSpansUnderIfRange();
  EXPECT_GE(test_support::BodyRequests(*server_, PackagePath()).size(), 2u);
  ExpectNoLeftovers();
}

// A package that fails its SHA-512 once it is all in is found out after it was unpacked while
// it arrived: nothing of it is placed, and the browser installed before stays as it was.
TEST_F(StreamedInstallTest, HashMismatchAfterAStreamedExtractionKeepsTheOldBrowser) {
  MakeStreamedPackage();
  StartServer();
  std::string errors;
  ASSERT_EQ(Run(errors), 0);
  ASSERT_TRUE(BrowserInstalled()) << errors;
  const test_support::TreeSnapshot before = test_support::Snapshot(install_);
  server_->Stop();

  StartServer({Fault::kPacedBody, Fault::kWrongSha512});
  const pid_t pid = Start();
  const std::optional<std::uint64_t> sent = SentWhenFirstUnpacked(pid);
  EXPECT_EQ(Finish(pid, errors), 0);
  ASSERT_TRUE(sent.has_value()) << "nothing unpacked while the package arrived; " << errors;
  EXPECT_NE(errors.find(std::string(kReportPrefix) + "download 3"), std::string::npos) << errors;
  EXPECT_EQ(test_support::Snapshot(install_), before);
  ExpectNoLeftovers();
}

}  // namespace
