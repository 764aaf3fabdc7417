// Runs of the real silent installer against a server whose connection breaks in the middle of
// the package, that ignores Range, or whose package changes between two requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "SilentInstallFixture.h"

namespace {

namespace fs = std::filesystem;
using release_server::Fault;

using faults::kReportPrefix;

class ResumeTest : public faults::SilentInstallFixture {
 protected:
  std::string PackagePath() const { return "/download/" + package().filename().string(); }
  std::uint64_t PackageSize() const { return fs::file_size(package()); }

  // Runs one silent install that must succeed; checks that the progress lines it wrote never
  // went back.
  void ExpectInstalls() {
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
    EXPECT_TRUE(BrowserInstalled());
    ExpectProgressRises(errors);
    ExpectNoLeftovers();
  }
};

// A package whose connection breaks twice after half of what is left (a reset, a clean close)
// installs; each request after the first asks for the rest, so the server sends the package
// about once.
TEST_F(ResumeTest, BodyCutTwiceIsResumed) {
  MakeIncompressiblePackage(6 * 1024 * 1024);
  for (const Fault fault : {Fault::kCutBodyReset, Fault::kCutBodyClose}) {
    SCOPED_TRACE(std::string(release_server::FaultName(fault)));
    MakeHome();
    StartServer({fault});
    ExpectInstalls();
    const auto requests = test_support::BodyRequests(*server_, PackagePath());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].headers.find("Range"), requests[2].headers.end());
    EXPECT_LE(server_->BytesSent(PackagePath()), PackageSize() * 12 / 10);
    server_->Stop();
  }
}

// A server that answers every Range with the whole package is read again from the start after
// each cut, and the install completes. Nothing is fetched ahead from it: the one span asked for
// is answered whole, and dropped.
TEST_F(ResumeTest, ServerThatIgnoresRangeIsReadAgainFromTheStart) {
  MakeIncompressiblePackage(2 * 1024 * 1024);
  StartServer({Fault::kCutBodyClose, Fault::kIgnoreRange});
  ExpectInstalls();
  EXPECT_EQ(test_support::BodyRequests(*server_, PackagePath()).size(), 3u);
  // The package's end, asked for at once as two spans (the directory's and the rest).
  EXPECT_LE(test_support::SpanRequests(*server_, PackagePath()).size(), 2u);
  // Half, half, then the whole; a span answered whole is dropped after its first bytes, but
  // what the socket took of it (at most the whole) counts as sent.
  EXPECT_GE(server_->BytesSent(PackagePath()), PackageSize() / 2 * 2 + PackageSize());
  EXPECT_LE(server_->BytesSent(PackagePath()), PackageSize() / 2 * 2 + PackageSize() * 3);
}

// A package that changes between two requests (a stale copy under another ETag answered
// first) is read again whole when its If-Range fails, and only the bytes the manifest's hash
// names are installed; the stale copy alone is refused by the hash check.
TEST_F(ResumeTest, ChangedPackageStartsOverAndTheHashHolds) {
  MakeIncompressiblePackage(2 * 1024 * 1024);
  StartServer({Fault::kCutBodyReset, Fault::kEtagChanges});
  ExpectInstalls();
  const auto requests = test_support::BodyRequests(*server_, PackagePath());
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[1].headers.find("If-Range"), requests[1].headers.end());
  server_->Stop();

  MakeHome();
  StartServer({Fault::kEtagChanges});
  std::string errors;
  EXPECT_EQ(Run(errors), 0);
  EXPECT_NE(errors.find(std::string(kReportPrefix) + "download 3"), std::string::npos) << errors;
  ExpectNothingLeft();
}

}  // namespace
