#include "engine/Download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/MemorySink.h"
#include "engine/NetCategory.h"
#include "platform/net/HttpDownload.h"

namespace {

using namespace engine_test;
using release_server::Fault;

// Counts the pauses between attempts instead of waiting for them.
class PauseCounter {
 public:
  PauseCounter() {
    SetRetryPauseForTesting([this](std::chrono::milliseconds duration) {
      ++count;
      last = duration;
    });
  }
  ~PauseCounter() { SetRetryPauseForTesting({}); }
  std::atomic<int> count{0};
  std::chrono::milliseconds last{0};
};

std::unique_ptr<release_server::ReleaseServer> ServerWithPackage(std::size_t size,
                                                                 std::set<Fault> faults = {}) {
  release_server::Options options;
  options.package = MakePackage("package-" + std::to_string(size) + ".exe", size);
  options.faults = std::move(faults);
  return StartServer(options);
}

// A package arrives whole from one request, announced once and reported after every read of at
// most 256 KiB. The larger one has its pages faulted in by a helper thread while it arrives.
TEST(DownloadTest, DeliversTheAnnouncedBytesWithProgress) {
  for (const std::size_t size : {1024 * 1024 + 13, 40 * 1024 * 1024 + 13}) {
    SCOPED_TRACE(size);
    auto server = ServerWithPackage(size);
    RecordingProgress progress;
    std::error_code error;
    const auto bytes = DownloadToMemory(server->package_url(), error, {}, &progress);

    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(bytes == ReadFile(server->options().package));
    EXPECT_EQ(progress.totals, std::vector<std::uint64_t>{size});
    ASSERT_FALSE(progress.currents.empty());
    EXPECT_EQ(progress.currents.back(), size);
    std::uint64_t previous = 0;
    for (const std::uint64_t current : progress.currents) {
      EXPECT_GT(current, previous);
      EXPECT_LE(current - previous, 256u * 1024);
      previous = current;
    }
    const auto requests = server->RequestsTo("/download/package-" + std::to_string(size) + ".exe");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "Installer");
  }
}

struct FailureCase {
  const char* name;
  std::set<Fault> faults;
  std::size_t size;
  int expected;
};

// Each failure after the server has answered is reported at once with its code, never retried.
TEST(DownloadTest, FailuresAfterTheAnswerAreReportedWithoutRetry) {
  const FailureCase cases[] = {
      {"404", {Fault::kPackage404}, 4096, 404},
      {"500", {Fault::kPackage500}, 4096, 500},
      {"chunked", {Fault::kNoContentLength}, 4096, net_errc::kUnknownSize},
      {"empty", {}, 0, net_errc::kUnknownSize},
      {"cut short", {Fault::kShortBody}, 600 * 1024, net_errc::kSizeMismatch},
      {"stalled body", {Fault::kStallBody}, 600 * 1024, 12002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PauseCounter pauses;
    auto server = ServerWithPackage(c.size, c.faults);
    RecordingProgress progress;
    std::error_code error;
    const auto bytes = DownloadToMemory(server->package_url(), error, {}, &progress);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(error, NetError(c.expected)) << error.message();
    EXPECT_EQ(pauses.count, 0);
    EXPECT_EQ(server->Requests().size(), 1u);
  }
}

// A URL that is not https is refused before anything is sent.
TEST(DownloadTest, RefusesUrlsThatAreNotHttps) {
  auto server = ServerWithPackage(100);
  const std::string https = server->package_url();
  for (const std::string& url : {std::string(), "http" + https.substr(5),
                                 std::string("ftp://127.0.0.1/x"), std::string("https://")}) {
    std::error_code error;
    EXPECT_TRUE(DownloadToMemory(url, error, {}, nullptr).empty());
    EXPECT_EQ(error, NetError(net_errc::kInvalidUrl)) << url;
  }
  EXPECT_TRUE(server->Requests().empty());
}

// A server that cannot be reached costs 30 attempts with a 500 ms pause between two of them.
TEST(DownloadTest, UnreachableServerIsTriedThirtyTimes) {
  PauseCounter pauses;
  std::error_code error;
  const auto bytes = DownloadToMemory("https://127.0.0.1:" + std::to_string(ClosedPort()) + "/x",
                                      error, {}, nullptr);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(error, NetError(12029)) << error.message();
  EXPECT_EQ(pauses.count, 29);
  EXPECT_EQ(pauses.last, std::chrono::milliseconds(500));
}

// A certificate that no trusted authority signed fails the handshake at once: another attempt
// would meet the same certificate. Verification is never skipped.
TEST(DownloadTest, UntrustedCertificateFailsAtOnce) {
  PauseCounter pauses;
  release_server::Options options;
  options.dir = ProcessDir() / "untrusted";
  options.package = MakePackage("untrusted.exe", 100);
  auto server = StartServer(options);
  std::error_code error;
  EXPECT_TRUE(DownloadToMemory(server->package_url(), error, {}, nullptr).empty());
  EXPECT_EQ(error, NetError(12045)) << error.message();
  EXPECT_EQ(pauses.count, 0);
  EXPECT_TRUE(server->Requests().empty());
}

// Failures that another attempt cannot mend end the download at once with their code.
TEST(DownloadTest, PermanentFailuresAreNotRetried) {
  struct Row {
    const char* name;
    Fault fault;
    int expected;
    std::size_t requests;  // to the package's path
  };
  const Row rows[] = {
      {"redirect to http", Fault::kRedirectHttp, 12006, 1},
      {"endless redirects", Fault::kRedirectLoop, 12156, 11},
      {"invalid Content-Length", Fault::kBadContentLength, 12152, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PauseCounter pauses;
    auto server = ServerWithPackage(4096, {row.fault});
    std::error_code error;
    EXPECT_TRUE(DownloadToMemory(server->package_url(), error, {}, nullptr).empty());
    EXPECT_EQ(error, NetError(row.expected)) << error.message();
    EXPECT_EQ(pauses.count, 0);
    EXPECT_EQ(server->RequestsTo("/download/package-4096.exe").size(), row.requests);
  }
  PauseCounter pauses;
  std::error_code error;
  EXPECT_TRUE(DownloadToMemory("https://[127.0.0.1/x", error, {}, nullptr).empty());
  EXPECT_EQ(error, NetError(12005)) << error.message();
  EXPECT_EQ(pauses.count, 0);
}

// A body slower than the minimum rate over its window ends as a time-out, however steadily it
// trickles; a slow body well above the rate still arrives whole.
TEST(DownloadTest, MinimumRateEndsATricklingBody) {
  SetMinRateWindowForTesting(std::chrono::seconds(2));
  {
    PauseCounter pauses;
    auto server = ServerWithPackage(4096, {Fault::kTrickleBody});
    std::error_code error;
    EXPECT_TRUE(DownloadToMemory(server->package_url(), error, {}, nullptr).empty());
    EXPECT_EQ(error, NetError(12002)) << error.message();
    EXPECT_EQ(pauses.count, 0);
  }
  {
    auto server = ServerWithPackage(120 * 1024, {Fault::kSlow50k});
    std::error_code error;
    const auto bytes = DownloadToMemory(server->package_url(), error, {}, nullptr);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(bytes == ReadFile(server->options().package));
  }
  SetMinRateWindowForTesting(std::chrono::seconds(0));
}

// A stop requested during the transfer ends it after the read in progress, with no error, and
// with it the helper thread that faults in the buffer's pages.
TEST(DownloadTest, StopDuringTransferReturnsEmptyWithoutError) {
  auto server = ServerWithPackage(24 * 1024 * 1024, {Fault::kSlowBody});
  std::stop_source stop;
  RecordingProgress progress;
  progress.stop_on_first_current = &stop;
  std::error_code error;
  const auto bytes = DownloadToMemory(server->package_url(), error, stop.get_token(), &progress);
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(error);
  EXPECT_EQ(progress.currents.size(), 1u);
}

// A stop requested while the server cannot be reached ends the attempts at the next pause.
TEST(DownloadTest, StopBetweenAttemptsEndsTheAttempts) {
  std::stop_source stop;
  std::atomic<int> pauses = 0;
  SetRetryPauseForTesting([&](std::chrono::milliseconds) {
    if (++pauses == 3)
      stop.request_stop();
  });
  std::error_code error;
  const auto bytes = DownloadToMemory("https://127.0.0.1:" + std::to_string(ClosedPort()) + "/x",
                                      error, stop.get_token(), nullptr);
  SetRetryPauseForTesting({});
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(error);
  EXPECT_EQ(pauses, 3);
}

// An announced size is refused before anything is allocated when it is not the manifest's,
// above the limit or above the memory available; one that can be held is taken.
TEST(DownloadTest, AnnouncedSizeIsHeldAgainstTheLimits) {
  struct Row {
    const char* name;
    std::uint64_t expected_size;
    std::uint64_t max_size;
    std::uint64_t available;  // 0: the system's figure
    std::int64_t announced;
    int error;  // 0: accepted
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  const Row rows[] = {
      {"as the manifest says", 100, kMaxPackageSize, 0, 100, 0},
      {"other than the manifest says", 100, kMaxPackageSize, 0, 101,
       net_errc::kManifestSizeMismatch},
      {"above the package limit", 0, kMaxPackageSize, 0, std::int64_t{1} << 60,
       net_errc::kTooLarge},
      {"above the manifest limit", 0, kMaxManifestSize, 0, kMiB + 1, net_errc::kTooLarge},
      {"at the manifest limit", 0, kMaxManifestSize, 0, kMiB, 0},
      {"above the memory available", 0, kMaxPackageSize, kMiB, 2 * kMiB, net_errc::kOutOfMemory},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetAvailableMemoryForTesting(row.available);
    MemorySink sink({}, nullptr, row.expected_size, row.max_size);
    EXPECT_EQ(sink.OnResponse(200, row.announced), row.error == 0);
    platform::net::GetResult result;
    result.responded = true;
    result.ended_by_sink = row.error != 0;
    std::error_code error;
    EXPECT_TRUE(sink.Finish(result, error).empty());
    // Accepted ones fail only because no body came.
    EXPECT_EQ(error, NetError(row.error == 0 ? net_errc::kSizeMismatch : row.error));
  }
  SetAvailableMemoryForTesting(0);
  EXPECT_EQ(NetError(net_errc::kOutOfMemory).message(), "Not enough memory to hold the download.");
}

// A server announcing more than can ever be held is refused end to end.
TEST(DownloadTest, HugeAnnouncedSizeFailsWithAnError) {
  release_server::Options options;
  options.dir = ProcessDir();
  auto huge = std::make_unique<release_server::ReleaseServer>(options);
  huge->Get("/huge", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        std::size_t{1} << 60, "application/octet-stream",
        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  std::string start_error;
  ASSERT_TRUE(huge->Start(start_error)) << start_error;
  std::error_code error;
  EXPECT_TRUE(DownloadToMemory("https://" + huge->host() + "/huge", error, {}, nullptr).empty());
  EXPECT_EQ(error, NetError(net_errc::kTooLarge)) << error.message();
}

// Bytes beyond the announced size are detected, not dropped (libcurl itself stops at the
// announced size, so the sink is fed directly).
TEST(DownloadTest, BodyLongerThanAnnouncedFails) {
  RecordingProgress progress;
  MemorySink sink({}, &progress);
  const std::uint8_t bytes[20] = {};
  ASSERT_TRUE(sink.OnResponse(200, 10));
  EXPECT_TRUE(sink.OnBody({bytes, 6}));
  EXPECT_FALSE(sink.OnBody({bytes, 6}));
  platform::net::GetResult result;
  result.responded = true;
  result.ended_by_sink = true;
  std::error_code error;
  EXPECT_TRUE(sink.Finish(result, error).empty());
  EXPECT_EQ(error, NetError(net_errc::kSizeMismatch));
  EXPECT_EQ(progress.currents, std::vector<std::uint64_t>{6});
}

// A redirect is followed to the package.
TEST(DownloadTest, FollowsRedirects) {
  auto server = ServerWithPackage(5000);
  const std::string target = server->package_url();
  release_server::Options options;
  options.dir = ProcessDir();
  auto redirector = std::make_unique<release_server::ReleaseServer>(options);
  redirector->Get("/moved", [target](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(target);
  });
  std::string start_error;
  ASSERT_TRUE(redirector->Start(start_error)) << start_error;
  std::error_code error;
  const auto bytes =
      DownloadToMemory("https://" + redirector->host() + "/moved", error, {}, nullptr);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(bytes.size(), 5000u);
}

// The licence comes from the configured licence host, unchanged; failures give "".
TEST(DownloadTest, LicenseTextComesFromTheLicenseHost) {
  EXPECT_EQ(DownloadLicenseText(), "{\\rtf1\\ansi Licence}");
  EXPECT_EQ(ConfiguredServer().RequestsTo("/darovedir/electron/license.rtf").size(), 1u);
}

// libcurl's results map onto the transfer codes that the error service knows.
TEST(DownloadTest, TransferCodesFromLibcurl) {
  struct Row {
    int curl;
    long os_errno;
    long verify;
    int expected;
  };
  const Row rows[] = {
      {0, 0, 0, 0},       {28, 0, 0, 12002},          {6, 0, 0, 12007},
      {7, 0, 0, 12029},   {56, ECONNRESET, 0, 12031}, {56, 0, 0, 12030},
      {35, 0, 0, 12175},  {60, 0, 10, 12037},         {60, 0, 62, 12038},
      {60, 0, 18, 12045}, {60, 0, 20, 12045},         {60, 0, 23, 12170},
      {47, 0, 0, 12156},  {3, 0, 0, 12005},           {1, 0, 0, 12006},
      {52, 0, 0, 12152},  {5, 0, 0, 12165},           {43, 0, 0, 12004},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(platform::net::TransferErrorFromCurl(row.curl, row.os_errno, row.verify),
              row.expected)
        << "curl " << row.curl;
  }
}

}  // namespace
