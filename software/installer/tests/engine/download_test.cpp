#include "engine/Download.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "engine/ContentRange.h"
#include "engine/MemorySink.h"
#include "engine/NetCategory.h"
#include "platform/hash/Sha512.h"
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

platform::net::ResponseHead Head(int status,
                                 std::int64_t length,
                                 std::string etag = "",
                                 std::string content_range = "",
                                 std::string last_modified = "") {
  return {.status = status,
          .content_length = length,
          .etag = std::move(etag),
          .last_modified = std::move(last_modified),
          .content_range = std::move(content_range)};
}

std::string Header(const release_server::LoggedRequest& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? "" : found->second;
}

// Progress never went back.
void ExpectRising(const std::vector<std::uint64_t>& currents) {
  for (std::size_t i = 1; i < currents.size(); ++i)
    EXPECT_GE(currents[i], currents[i - 1]) << "at report " << i;
}

// A plain-HTTP server on loopback for one connection: it reads the request, then `script`
// writes the answer through `send` at its own pace. Stopping the server (at the latest after
// 60 s) ends the script at its next send or wait.
class ScriptedServer {
 public:
  // Sends bytes; false once the server is stopping or the peer is gone.
  using Send = std::function<bool(std::string_view)>;
  // Waits; false once the server is stopping.
  using Wait = std::function<bool(std::chrono::milliseconds)>;

  explicit ScriptedServer(std::function<void(const Send&, const Wait&)> script) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread(
        [this, script = std::move(script)](std::stop_token stop) { Serve(stop, script); });
  }
  ~ScriptedServer() {
    thread_.request_stop();
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void Serve(std::stop_token stop, const std::function<void(const Send&, const Wait&)>& script) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
      return;
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(peer, chunk, sizeof chunk, 0);
      if (got <= 0)
        break;
      request.append(chunk, static_cast<std::size_t>(got));
    }
    const Wait wait = [&](std::chrono::milliseconds duration) {
      const auto until = std::chrono::steady_clock::now() + duration;
      while (std::chrono::steady_clock::now() < until) {
        if (stop.stop_requested() || std::chrono::steady_clock::now() > deadline)
          return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return !stop.stop_requested();
    };
    const Send send = [&](std::string_view bytes) {
      return wait(std::chrono::milliseconds(0)) &&
             ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(bytes.size());
    };
    script(send, wait);
    close(peer);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

platform::net::GetSettings ShortWindowSettings() {
  platform::net::GetSettings settings;
  settings.user_agent = "Installer";
  settings.min_rate_window = std::chrono::seconds(3);
  return settings;
}

// Collects nothing; takes any answer.
class NullSink final : public platform::net::ResponseSink {
 public:
  bool OnResponse(const platform::net::ResponseHead&) override { return true; }
  bool OnBody(std::span<const std::uint8_t>) override { return true; }
};

std::unique_ptr<release_server::ReleaseServer> ServerWithPackage(std::size_t size,
                                                                 std::set<Fault> faults = {}) {
  release_server::Options options;
  options.package = MakePackage("package-" + std::to_string(size) + ".exe", size);
  options.faults = std::move(faults);
  return StartServer(options);
}

// A package arrives whole from one request, announced once and reported after every read of at
// most 256 KiB. The larger one has its pages faulted in and its hash computed by a helper
// thread while it arrives.
TEST(DownloadTest, DeliversTheAnnouncedBytesWithProgress) {
  for (const std::size_t size : {1024 * 1024 + 13, 40 * 1024 * 1024 + 13}) {
    SCOPED_TRACE(size);
    auto server = ServerWithPackage(size);
    RecordingProgress progress;
    std::error_code error;
    std::string sha512 = "stale";
    const auto bytes = DownloadToMemory(server->package_url(), error, {}, &progress, {}, &sha512);

    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(bytes == ReadBytes(server->options().package));
    EXPECT_EQ(sha512, platform::hash::Sha512Base64(ReadBytes(server->options().package)));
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PauseCounter pauses;
    auto server = ServerWithPackage(c.size, c.faults);
    RecordingProgress progress;
    std::error_code error;
    std::string sha512 = "stale";
    const auto bytes = DownloadToMemory(server->package_url(), error, {}, &progress, {}, &sha512);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(sha512.empty());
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

// Without any libcurl on the system a download fails at once with the code for a transfer that
// could not be set up. In a child process: the library is loaded once per process.
TEST(DownloadDeathTest, WithoutLibcurlFailsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZELVON_TESTING_CURL_LIBRARIES", "libzelvon-missing.so.9", 1);
        PauseCounter pauses;
        std::error_code error;
        const auto bytes = DownloadToMemory("https://127.0.0.1:9/x", error, {}, nullptr);
        _exit(bytes.empty() && error == NetError(12001) && pauses.count == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// libcurl's GnuTLS flavour, which some desktops have instead, downloads through the same code
// with the same trust: the test authority is trusted, and an untrusted certificate fails with
// the same code as on OpenSSL. In a child process: the library is loaded once per process.
TEST(DownloadDeathTest, GnuTlsFlavourTrustsTheSameWay) {
  void* gnutls = dlopen("libcurl-gnutls.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (gnutls == nullptr)
    GTEST_SKIP() << "libcurl-gnutls.so.4 is not installed";
  dlclose(gnutls);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZELVON_TESTING_CURL_LIBRARIES", "libcurl-gnutls.so.4", 1);
        auto server = ServerWithPackage(300 * 1024);
        std::error_code error;
        const auto bytes = DownloadToMemory(server->package_url(), error, {}, nullptr);
        if (error || bytes.size() != 300 * 1024)
          _exit(1);
        release_server::Options options;
        options.dir = ProcessDir() / "untrusted-gnutls";
        options.package = MakePackage("untrusted.exe", 100);
        auto untrusted = StartServer(options);
        DownloadToMemory(untrusted->package_url(), error, {}, nullptr);
        _exit(error == NetError(12045) ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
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
    EXPECT_TRUE(bytes == ReadBytes(server->options().package));
  }
  SetMinRateWindowForTesting(std::chrono::seconds(0));
}

// The minimum rate holds for the average over each window: a burst now and then between single
// bytes (never silent long enough for the receive time-out) does not carry a body that
// averages well below it.
TEST(DownloadTest, MinimumRateIsNotKeptUpByBursts) {
  constexpr int kCycles = 5;
  const std::string burst(6 * 1024, 'b');
  constexpr int kSingles = 7;  // one a second after each burst: ~880 bytes/s on average
  ScriptedServer server([&](const ScriptedServer::Send& send, const ScriptedServer::Wait& wait) {
    const std::size_t length = kCycles * (burst.size() + kSingles);
    if (!send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"))
      return;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      if (!send(burst))
        return;
      for (int single = 0; single < kSingles; ++single) {
        if (!wait(std::chrono::seconds(1)) || !send("s"))
          return;
      }
    }
  });
  NullSink sink;
  const platform::net::GetResult result =
      platform::net::Get(server.url(), ShortWindowSettings(), sink);
  EXPECT_EQ(result.transfer_error, 12002);
  EXPECT_TRUE(result.cut);
  EXPECT_FALSE(result.stopped);
}

// A stop ends a transfer promptly with no error, also while the server sends header line after
// header line (never silent, never a body block) for a minute.
TEST(DownloadTest, StopEndsATransferWhoseHeadersTrickle) {
  ScriptedServer server([](const ScriptedServer::Send& send, const ScriptedServer::Wait& wait) {
    if (!send("HTTP/1.1 200 OK\r\n"))
      return;
    while (wait(std::chrono::milliseconds(500)) && send("X-Pad: a\r\n")) {
    }
  });
  std::stop_source stop;
  platform::net::GetSettings settings;
  settings.user_agent = "Installer";
  settings.stop = stop.get_token();
  NullSink sink;
  auto transfer = std::async(std::launch::async,
                             [&] { return platform::net::Get(server.url(), settings, sink); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.request_stop();
  // Bounded: the server trickles for 60 s, and the minimum rate alone would end it after 30 s.
  ASSERT_EQ(transfer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const platform::net::GetResult result = transfer.get();
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.transfer_error, 0);
  EXPECT_FALSE(result.responded);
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
    platform::net::SetAvailableMemoryForTesting(row.available);
    MemorySink sink({}, nullptr, row.expected_size, row.max_size);
    EXPECT_EQ(sink.OnResponse(Head(200, row.announced)), row.error == 0);
    platform::net::GetResult result;
    result.responded = true;
    result.ended_by_sink = row.error != 0;
    std::error_code error;
    EXPECT_TRUE(sink.Finish(result, error).empty());
    // Accepted ones fail only because no body came.
    EXPECT_EQ(error, NetError(row.error == 0 ? net_errc::kSizeMismatch : row.error));
  }
  platform::net::SetAvailableMemoryForTesting(0);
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
  ASSERT_TRUE(sink.OnResponse(Head(200, 10)));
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

// A 206 is appended only when its Content-Range is exactly the rest that was asked for.
TEST(DownloadTest, ContentRangeMustBeExactlyTheRest) {
  struct Row {
    const char* header;
    std::uint64_t from;
    std::uint64_t total;
    bool rest;
  };
  const Row rows[] = {
      {"bytes 400-999/1000", 400, 1000, true},
      {"BYTES 400-999/1000", 400, 1000, true},
      {"bytes 0-0/1", 0, 1, true},
      {"bytes 999-999/1000", 999, 1000, true},
      {"bytes 18446744073709551614-18446744073709551614/18446744073709551615",
       18446744073709551614u, 18446744073709551615u, true},
      {"bytes 399-999/1000", 400, 1000, false},   // starts before the bytes held
      {"bytes 401-999/1000", 400, 1000, false},   // leaves a gap
      {"bytes 400-998/1000", 400, 1000, false},   // stops short of the end
      {"bytes 400-1000/1000", 400, 1000, false},  // past the end
      {"bytes 400-999/1001", 400, 1000, false},   // another total: another resource
      {"bytes 400-999/*", 400, 1000, false},
      {"bytes */1000", 400, 1000, false},
      {"bytes 400-999/1000,0-1", 400, 1000, false},
      {"bytes  400-999/1000", 400, 1000, false},
      {"bytes 400 -999/1000", 400, 1000, false},
      {"bytes +400-999/1000", 400, 1000, false},
      {"bytes 400-999/1000 ", 400, 1000, false},
      {"items 400-999/1000", 400, 1000, false},
      {"bytes=400-999/1000", 400, 1000, false},
      {"bytes 400-999", 400, 1000, false},
      {"bytes 400-999/18446744073709551616000", 400, 1000, false},  // overflow
      {"", 400, 1000, false},
      {"bytes 1000-999/1000", 1000, 1000, false},  // nothing left to ask for
  };
  for (const Row& row : rows)
    EXPECT_EQ(IsRestOfBody(row.header, row.from, row.total), row.rest) << row.header;
  // A span short of the end is read the same way.
  EXPECT_TRUE(IsSpanOfBody("bytes 10-19/100", 10, 19, 100));
  EXPECT_FALSE(IsSpanOfBody("bytes 10-19/100", 10, 20, 100));
  EXPECT_FALSE(IsSpanOfBody("bytes 10-99/100", 10, 19, 100));
  EXPECT_FALSE(IsSpanOfBody("bytes 19-10/100", 19, 10, 100));
}

// What a watcher of the body hears, in order.
class RecordingWatcher final : public BodyWatcher {
 public:
  void OnBody(const std::uint8_t*, std::uint64_t size, const std::string& validator) override {
    events.push_back("body " + std::to_string(size));
    this->validator = validator;
  }
  void OnArrived(std::uint64_t received) override {
    if (events.empty() || events.back() != "arrived")
      events.push_back("arrived");
    last_received = received;
  }
  void OnWithdrawn() override { events.push_back("withdrawn"); }

  std::vector<std::string> events;
  std::string validator;
  std::uint64_t last_received = 0;
};

// The watcher hears of each body from its first byte, and of its withdrawal before it is
// written anew; a body resumed is the same body; the body handed over is not withdrawn.
TEST(DownloadTest, WatcherHearsEachBodyAndEachStartOver) {
  constexpr std::size_t kSize = 2 * 1024 * 1024 + 9;
  struct Row {
    const char* name;
    std::set<Fault> faults;
    std::vector<std::string> events;
  };
  const std::string body = "body " + std::to_string(kSize);
  const Row rows[] = {
      {"whole at once", {}, {body, "arrived"}},
      {"cut and resumed", {Fault::kCutBodyClose}, {body, "arrived"}},
      {"cut and started over",
       {Fault::kCutBodyClose, Fault::kIgnoreRange},
       {body, "arrived", "withdrawn", body, "arrived", "withdrawn", body, "arrived"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PauseCounter pauses;
    auto server = ServerWithPackage(kSize, row.faults);
    RecordingWatcher watcher;
    std::error_code error;
    const ByteBuffer bytes =
        DownloadToMemory(server->package_url(), error, {}, nullptr, {}, nullptr, &watcher);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(bytes.size(), kSize);
    EXPECT_EQ(watcher.events, row.events);
    EXPECT_EQ(watcher.last_received, kSize);
    EXPECT_EQ(watcher.validator.front(), '"');
  }
}

// A span of a body is taken only when the answer is exactly that span of the same body: a 206
// under the validator, asked again when cut; a whole answer (Range ignored, or another
// validator) or a span past the end gives nothing.
TEST(DownloadTest, RangeIsTakenOnlyAsTheSpanAskedFor) {
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 11;
  struct Row {
    const char* name;
    std::set<Fault> faults;
    std::uint64_t first;
    std::uint64_t last;
    bool right_validator;
    bool taken;
  };
  const Row rows[] = {
      {"the end", {}, kSize - 4000, kSize - 1, true, true},
      {"a span inside", {}, 1000, 1500 * 1024, true, true},
      {"cut twice, then whole", {Fault::kCutBodyClose}, 1000, 1500 * 1024, true, true},
      {"another validator", {}, 1000, 2000, false, false},
      {"Range ignored", {Fault::kIgnoreRange}, 1000, 2000, true, false},
      {"past the end", {}, kSize - 10, kSize, true, false},
  };
  const std::string name = "package-" + std::to_string(kSize) + ".exe";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PauseCounter pauses;
    auto server = ServerWithPackage(kSize, row.faults);
    const ByteBuffer whole = ReadBytes(server->options().package);
    // The package's validator, as its download hears it.
    RecordingWatcher watcher;
    std::error_code error;
    (void)DownloadToMemory(server->package_url(), error, {}, nullptr, {}, nullptr, &watcher);
    ASSERT_FALSE(watcher.validator.empty());
    server->SetFaults(row.faults);  // the cuts count again from here
    const std::vector<std::uint8_t> span =
        DownloadRange(server->package_url(), row.first, row.last, kSize,
                      row.right_validator ? watcher.validator : "\"another\"", {});
    if (row.taken) {
      ASSERT_EQ(span.size(), row.last - row.first + 1);
      EXPECT_TRUE(std::equal(span.begin(), span.end(),
                             whole.begin() + static_cast<std::ptrdiff_t>(row.first)));
    } else {
      EXPECT_TRUE(span.empty());
    }
  }
}

// What the attempt after a cut asks for: the rest under the strong ETag, else under
// Last-Modified, else the whole body again; a 206 that is not that rest, or one to a request
// for the whole body, is never appended.
TEST(DownloadTest, AttemptAfterACutAsksForTheRestUnderItsValidator) {
  struct Row {
    const char* name;
    const char* etag;
    const char* last_modified;
    std::vector<std::string> headers;
  };
  const std::string date = "Sun, 13 Dec 2026 05:00:00 GMT";
  const Row rows[] = {
      {"strong ETag", "\"v1\"", "", {"Range: bytes=4-", "If-Range: \"v1\""}},
      {"ETag before date", "\"v1\"", date.c_str(), {"Range: bytes=4-", "If-Range: \"v1\""}},
      {"weak ETag, date", "W/\"v1\"", date.c_str(), {"Range: bytes=4-", "If-Range: " + date}},
      {"weak ETag only", "W/\"v1\"", "", {}},
      {"no validator", "", "", {}},
      // Control bytes would break the If-Range header or add a header of the server's choosing.
      {"ETag with CR LF", "\"v1\r\nX-Evil: 1\"", "", {}},
      {"ETag with DEL", "\"v\x7f\"", "", {}},
      {"ETag with a control byte", "\"v\x01\"", date.c_str(), {}},
      {"date with a tab", "", "Sun,\t13 Dec 2026", {}},
  };
  platform::net::GetResult cut;
  cut.responded = true;
  cut.cut = true;
  const std::uint8_t bytes[10] = {};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemorySink sink({}, nullptr);
    EXPECT_TRUE(sink.BeginAttempt().empty());
    ASSERT_TRUE(sink.OnResponse(Head(200, 10, row.etag, "", row.last_modified)));
    ASSERT_TRUE(sink.OnBody({bytes, 4}));
    EXPECT_TRUE(sink.WorthAnotherAttempt(cut));
    EXPECT_EQ(sink.BeginAttempt(), row.headers);
  }

  MemorySink sink({}, nullptr);
  (void)sink.BeginAttempt();
  ASSERT_TRUE(sink.OnResponse(Head(200, 10, "\"v1\"")));
  ASSERT_TRUE(sink.OnBody({bytes, 4}));
  ASSERT_FALSE(sink.BeginAttempt().empty());
  EXPECT_FALSE(sink.OnResponse(Head(206, 5, "\"v1\"", "bytes 5-9/10")));
  platform::net::GetResult dropped;
  dropped.responded = true;
  dropped.ended_by_sink = true;
  EXPECT_TRUE(sink.WorthAnotherAttempt(dropped));
  EXPECT_TRUE(sink.BeginAttempt().empty()) << "starts over";
  EXPECT_FALSE(sink.OnResponse(Head(206, 10, "\"v1\"", "bytes 0-9/10")));
  EXPECT_FALSE(sink.WorthAnotherAttempt(dropped));
  std::error_code error;
  EXPECT_TRUE(sink.Finish(dropped, error).empty());
  EXPECT_EQ(error, NetError(12152));
}

// Only a 200 is a whole body: another answer below 400 (a redirect that was not followed, a 204)
// fails as a broken response and never empties the body held for the next attempt.
TEST(DownloadTest, OnlyA200IsAWholeBody) {
  const std::uint8_t bytes[10] = {1, 2, 3, 4};
  for (const int status : {201, 203, 204, 300, 304}) {
    SCOPED_TRACE(status);
    MemorySink sink({}, nullptr);
    (void)sink.BeginAttempt();
    ASSERT_TRUE(sink.OnResponse(Head(200, 10, "\"v1\"")));
    ASSERT_TRUE(sink.OnBody({bytes, 4}));
    ASSERT_FALSE(sink.BeginAttempt().empty());
    EXPECT_FALSE(sink.OnResponse(Head(status, 10, "\"v1\"")));
    platform::net::GetResult result;
    result.responded = true;
    result.ended_by_sink = true;
    EXPECT_FALSE(sink.WorthAnotherAttempt(result));
    std::error_code error;
    EXPECT_TRUE(sink.Finish(result, error).empty());
    EXPECT_EQ(error, NetError(12152));
  }
}

// A whole answer of another size (the resource changed under its validator) replaces the body
// held; only then does the progress shown go back.
TEST(DownloadTest, WholeAnswerOfAnotherSizeReplacesTheBody) {
  RecordingProgress progress;
  MemorySink sink({}, &progress);
  sink.HashBody();
  (void)sink.BeginAttempt();
  const std::uint8_t stale[6] = {1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(sink.OnResponse(Head(200, 10, "\"v1\"")));
  ASSERT_TRUE(sink.OnBody(stale));
  ASSERT_FALSE(sink.BeginAttempt().empty());
  const std::uint8_t fresh[4] = {7, 7, 7, 7};
  ASSERT_TRUE(sink.OnResponse(Head(200, 4, "\"v2\"")));
  ASSERT_TRUE(sink.OnBody(fresh));
  platform::net::GetResult done;
  done.responded = true;
  EXPECT_FALSE(sink.WorthAnotherAttempt(done));
  std::error_code error;
  EXPECT_TRUE(sink.Finish(done, error) == ByteBuffer(fresh, fresh + 4));
  EXPECT_FALSE(error);
  EXPECT_EQ(sink.Sha512Base64(), platform::hash::Sha512Base64(fresh));
  EXPECT_EQ(progress.totals, (std::vector<std::uint64_t>{10, 4}));
  EXPECT_EQ(progress.currents, (std::vector<std::uint64_t>{6, 0, 4}));
}

// A body cut twice (a reset, a clean close) arrives whole from three requests: each after the
// first asks for the rest under the first answer's ETag, and nothing is sent twice. Progress
// rises throughout. The licence takes the same path.
TEST(DownloadTest, CutBodyIsResumedWhereItStopped) {
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 13;
  for (const Fault fault : {Fault::kCutBodyReset, Fault::kCutBodyClose}) {
    SCOPED_TRACE(std::string(release_server::FaultName(fault)));
    PauseCounter pauses;
    auto server = ServerWithPackage(kSize, {fault});
    RecordingProgress progress;
    std::error_code error;
    std::string sha512;
    const auto bytes = DownloadToMemory(server->package_url(), error, {}, &progress, {}, &sha512);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(bytes == ReadBytes(server->options().package));
    EXPECT_EQ(sha512, platform::hash::Sha512Base64(bytes));
    const std::string path = "/download/package-" + std::to_string(kSize) + ".exe";
    const auto requests = server->RequestsTo(path);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Header(requests[0], "Range"), "");
    EXPECT_EQ(Header(requests[1], "Range"), "bytes=" + std::to_string(kSize / 2) + "-");
    const std::uint64_t third = kSize / 2 + (kSize - kSize / 2) / 2;
    EXPECT_EQ(Header(requests[2], "Range"), "bytes=" + std::to_string(third) + "-");
    EXPECT_FALSE(Header(requests[1], "If-Range").empty());
    EXPECT_EQ(Header(requests[1], "If-Range"), Header(requests[2], "If-Range"));
    EXPECT_EQ(server->BytesSent(path), kSize);
    EXPECT_EQ(pauses.count, 2);
    EXPECT_EQ(progress.totals, std::vector<std::uint64_t>{kSize});
    ExpectRising(progress.currents);
    EXPECT_EQ(progress.currents.back(), kSize);

    auto& configured = ConfiguredServer();
    const std::size_t asked = configured.RequestsTo("/darovedir/electron/license.rtf").size();
    configured.SetFaults({fault});
    EXPECT_EQ(DownloadLicenseText(), "{\\rtf1\\ansi Licence}");
    EXPECT_EQ(configured.RequestsTo("/darovedir/electron/license.rtf").size(), asked + 3);
    configured.SetFaults({});
  }
}

// A server that ignores Range, or a resource that changed under its ETag (the first answer a
// stale copy), is read again from the first byte into the same buffer: the result is the
// current resource, never a mix, its hash that of the current resource alone, and the progress
// shown does not go back. The larger body is hashed by the helper thread as it arrives.
TEST(DownloadTest, WholeAnswerToARangeStartsOver) {
  struct Row {
    const char* name;
    std::set<Fault> faults;
    std::size_t requests;
  };
  const Row rows[] = {
      // Cut twice, whole each time; the third answer is whole and complete.
      {"ignores Range", {Fault::kCutBodyClose, Fault::kIgnoreRange}, 3},
      // Stale and cut; the real one (If-Range fails) cut too; then its rest.
      {"ETag changes", {Fault::kCutBodyClose, Fault::kEtagChanges}, 3},
  };
  for (const std::size_t size : {2 * 1024 * 1024 + 7, 24 * 1024 * 1024 + 7}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name + (" " + std::to_string(size)));
      PauseCounter pauses;
      auto server = ServerWithPackage(size, row.faults);
      RecordingProgress progress;
      std::error_code error;
      std::string sha512;
      const auto bytes = DownloadToMemory(server->package_url(), error, {}, &progress, {}, &sha512);
      EXPECT_FALSE(error) << error.message();
      EXPECT_TRUE(bytes == ReadBytes(server->options().package));
      EXPECT_EQ(sha512, platform::hash::Sha512Base64(ReadBytes(server->options().package)));
      EXPECT_EQ(server->RequestsTo("/download/package-" + std::to_string(size) + ".exe").size(),
                row.requests);
      EXPECT_EQ(progress.totals, std::vector<std::uint64_t>{size});
      ExpectRising(progress.currents);
    }
  }
}

// A body started over at the same size while the helper thread hashes it: the hash is that of
// the bytes that end in the buffer, not of the first answer's, resumed or not.
TEST(DownloadTest, HashFollowsTheBodyThatEndsInTheBuffer) {
  constexpr std::size_t kSize = 20 * 1024 * 1024 + 3;
  ByteBuffer stale(kSize, 0x11);
  ByteBuffer fresh(kSize);
  for (std::size_t i = 0; i < kSize; ++i)
    fresh[i] = static_cast<std::uint8_t>(i * 7 + (i >> 13));
  platform::net::GetResult cut;
  cut.responded = true;
  cut.cut = true;
  platform::net::GetResult done;
  done.responded = true;
  const std::size_t half = kSize / 2;
  MemorySink sink({}, nullptr);
  sink.HashBody();
  (void)sink.BeginAttempt();
  ASSERT_TRUE(sink.OnResponse(Head(200, kSize, "\"v1\"")));
  ASSERT_TRUE(sink.OnBody(std::span(stale).first(half)));
  ASSERT_TRUE(sink.WorthAnotherAttempt(cut));
  // The resource changed: its whole new body comes back instead of the rest, cut again.
  ASSERT_EQ(sink.BeginAttempt().size(), 2u);
  ASSERT_TRUE(sink.OnResponse(Head(200, kSize, "\"v2\"")));
  ASSERT_TRUE(sink.OnBody(std::span(fresh).first(half + 5)));
  ASSERT_TRUE(sink.WorthAnotherAttempt(cut));
  // Its rest, resumed.
  ASSERT_EQ(sink.BeginAttempt().size(), 2u);
  ASSERT_TRUE(sink.OnResponse(Head(206, kSize - half - 5, "\"v2\"",
                                   "bytes " + std::to_string(half + 5) + "-" +
                                       std::to_string(kSize - 1) + "/" + std::to_string(kSize))));
  for (std::size_t at = half + 5; at < kSize; at += 256 * 1024)
    ASSERT_TRUE(
        sink.OnBody(std::span(fresh).subspan(at, std::min<std::size_t>(256 * 1024, kSize - at))));
  std::error_code error;
  EXPECT_TRUE(sink.Finish(done, error) == fresh);
  EXPECT_FALSE(error);
  EXPECT_EQ(sink.Sha512Base64(), platform::hash::Sha512Base64(fresh));
}

// Attempts that do not move the body on end the download: a body that always stops at the
// same byte after 30 of them in a row, a stalled one after its first idle time-out.
TEST(DownloadTest, BodyThatStopsMovingEnds) {
  struct Row {
    const char* name;
    Fault fault;
    int expected;
    std::size_t requests;
  };
  const Row rows[] = {
      // The first attempt moves; 30 idle ones follow.
      {"always cut at the middle", Fault::kShortBody, net_errc::kSizeMismatch, 31},
      // 64 KiB then silence: the second attempt brings nothing new before its time-out.
      {"stalled", Fault::kStallBody, 12002, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PauseCounter pauses;
    auto server = ServerWithPackage(600 * 1024, {row.fault});
    std::error_code error;
    EXPECT_TRUE(DownloadToMemory(server->package_url(), error, {}, nullptr).empty());
    EXPECT_EQ(error, NetError(row.expected)) << error.message();
    EXPECT_EQ(server->Requests().size(), row.requests);
    EXPECT_EQ(pauses.count, static_cast<int>(row.requests) - 1);
  }
}

// A server whose size keeps changing (the manifest gives none) cannot keep the download going:
// the third change ends it, also when a 206 between two changes brings the body on by more than
// any attempt before (each change has the body sent again from its first byte).
TEST(DownloadTest, SizeThatKeepsChangingEndsTheDownload) {
  struct Row {
    const char* name;
    Fault fault;
    std::size_t requests;
  };
  const Row rows[] = {
      {"a larger size every time", Fault::kGrowingBody, 4},
      {"a new size, then the rest of it", Fault::kSeesawBody, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PauseCounter pauses;
    auto server = ServerWithPackage(100 * 1024, {row.fault});
    std::error_code error;
    EXPECT_TRUE(DownloadToMemory(server->package_url(), error, {}, nullptr).empty());
    EXPECT_EQ(error, NetError(net_errc::kSizeMismatch)) << error.message();
    EXPECT_EQ(server->Requests().size(), row.requests);
  }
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
