#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SilentInstallFixture.h"

namespace {

namespace fs = std::filesystem;
using release_server::Fault;

// The fault suite's runs of the real installer, with clients of the test's own whose requests
// the server holds.
class SilentInstallFaultTest : public faults::SilentInstallFixture {
 protected:
  void SetUp() override {
    SilentInstallFixture::SetUp();
    archive_test::WriteFile(package(), std::string(700 * 1024, 'z'));
  }
  void TearDown() override {
    if (server_)
      server_->Stop();
    for (std::thread& client : held_)
      client.join();
    SilentInstallFixture::TearDown();
  }

  // Starts `count` hits of this test's own that the server holds (telemetry-slow) and returns
  // once it has them all: more held requests than a small pool of server workers.
  void HoldHits(int count) {
    const std::string cert = server_->cert_path().string();
    const int port = server_->port();
    const std::size_t before = server_->RequestsTo("/hit/").size();
    for (int i = 0; i < count; ++i) {
      held_.emplace_back([cert, port, i] {
        httplib::SSLClient client("127.0.0.1", port);
        client.set_ca_cert_path(cert.c_str());
        client.set_read_timeout(60, 0);
        client.Get(("/hit/?held=" + std::to_string(i)).c_str());
      });
    }
    // A bounded wait for the clients to be held, not a timing check.
    for (int i = 0; i < 2000 && server_->RequestsTo("/hit/").size() < before + count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server_->RequestsTo("/hit/").size(), before + count);
  }

  // Envelopes waiting in the report queue for a later run.
  std::vector<fs::path> QueuedReports() {
    std::vector<fs::path> files;
    if (!fs::exists(root_ / "tmp"))
      return files;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "tmp")) {
      if (entry.path().extension() == ".envelope")
        files.push_back(entry.path());
    }
    return files;
  }

  std::vector<std::thread> held_;  // clients whose requests the server holds, until it stops
};

constexpr const char* kEnvelopePath = "/api/2/envelope/";

// A name server on 127.0.0.1:53 that holds every query for 20 s, then answers that the name
// does not exist. It stops (unanswered queries dropped) when destroyed.
class HeldNameServer {
 public:
  ~HeldNameServer() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (fd_ >= 0)
      close(fd_);
  }
  // False when the port cannot be had (taken, or not allowed).
  bool Start() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  std::size_t received() const { return received_; }
  std::size_t answered() const { return answered_; }

 private:
  struct Query {
    std::chrono::steady_clock::time_point due;
    sockaddr_in from;
    std::string bytes;
  };
  void Serve() {
    std::vector<Query> held;
    while (!stop_) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, 50) > 0) {
        Query query{std::chrono::steady_clock::now() + std::chrono::seconds(20),
                    {},
                    std::string(512, '\0')};
        socklen_t length = sizeof query.from;
        const ssize_t n = recvfrom(fd_, query.bytes.data(), query.bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&query.from), &length);
        if (n >= 12) {
          query.bytes.resize(static_cast<std::size_t>(n));
          held.push_back(std::move(query));
          ++received_;
        }
      }
      for (auto it = held.begin(); it != held.end();) {
        if (std::chrono::steady_clock::now() < it->due) {
          ++it;
          continue;
        }
        std::string& answer = it->bytes;
        answer[2] = static_cast<char>(0x80 | (answer[2] & 0x79));  // a response, same opcode
        answer[3] = static_cast<char>(0x80 | 3);                   // NXDOMAIN
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&it->from),
               sizeof it->from);
        ++answered_;
        it = held.erase(it);
      }
    }
  }

  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> received_{0};
  std::atomic<std::size_t> answered_{0};
};

// The event id of an envelope, from its header line.
std::string EnvelopeEventId(const std::string& envelope) {
  const std::string key = "\"event_id\":\"";
  const std::size_t at = envelope.find(key);
  if (at == std::string::npos || at > envelope.find('\n'))
    return {};
  return envelope.substr(at + key.size(), 32);
}

// Every download failure of a silent install is reported once with its code, ends the process
// with 0 (never a crash or a hang) and leaves no work folder and no install folder behind.
TEST_F(SilentInstallFaultTest, DownloadFailuresEndCleanly) {
  struct Row {
    Fault fault;
    const char* report;  // what the report line says after "Installer(78): "
    bool package_asked;  // false when the manifest already fails
  };
  const Row rows[] = {
      {Fault::kPackage404, "download 404 Not Found", true},
      {Fault::kPackage500, "download 500 Internal Server Error", true},
      {Fault::kNoContentLength, "download 2 Unknown online file size.", true},
      {Fault::kShortBody, "download ", true},
      {Fault::kStallBody, "download 12002", true},
      {Fault::kManifest404, "download 87 Invalid download url.", false},
      {Fault::kManifestWithoutUrl, "download 87 Invalid download url.", false},
      // 10 MB of random bytes, NULs and line feeds among them: no package named.
      {Fault::kGarbageManifest, "download 87 Invalid download url.", false},
      {Fault::kWrongSha512, "download 3 ", true},
      // A package that cannot be checked is never fetched.
      {Fault::kNoSha512, "download 6 The release manifest gives no valid hash of the online file.",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(release_server::FaultName(row.fault)));
    StartServer({row.fault});
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    EXPECT_NE(errors.find(std::string(faults::kReportPrefix) + row.report), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(server_->RequestsTo("/download/package.exe").empty(), !row.package_asked);
    ExpectNothingLeft();
    server_->Stop();
    server_.reset();
  }
}

// A server whose certificate no trusted authority signed is never trusted: without the CA
// file the install fails on the handshake (at once: no retry mends it) and the package is
// never asked.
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
  EXPECT_EQ(test_support::BodyRequests(*server_, "/download/package.exe").size(), 1u);
  ExpectNothingLeft();
}

// The disk filling up while the package is unpacked (a file-size limit on the installer, with
// SIGXFSZ ignored so that a write fails as on a full disk) fails the install with a report: the
// old browser stays as it was, nothing of the new one reaches the install folder and the work
// folder is removed.
TEST_F(SilentInstallFaultTest, DiskFullDuringExtractionKeepsTheOldBrowser) {
  MakeBrowserPackage(4 << 20);
  archive_test::WriteFile(install_ / "Zelvon.exe", "old browser");
  const auto old_tree = archive_test::Snapshot(install_);
  StartServer({});
  std::string errors;
  const std::string limit = "bash -c 'trap \"\" XFSZ; exec prlimit --fsize=1048576 \"$0\" \"$@\"' ";
  EXPECT_EQ(Run(errors, true, "", limit), 0);
  EXPECT_EQ(test_support::BodyRequests(*server_, "/download/package.exe").size(), 1u);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): zip 1"), std::string::npos)
      << errors;
  EXPECT_EQ(archive_test::Snapshot(install_), old_tree);
  ExpectNoLeftovers();
}

// A collector and an error service that hold every request for 30 s change neither outcome:
// the install succeeds or fails as without them, and the installer has ended while none of its
// telemetry was answered yet, so its exit waited for no answer. Hits of the test's own, more
// than a small pool of server workers, are held all along: the install is still served. The
// report held back is kept and the next run sends it.
TEST_F(SilentInstallFaultTest, SlowTelemetryHoldsNothingBack) {
  struct Row {
    const char* name;
    std::set<Fault> faults;
    bool installs;
  };
  const Row rows[] = {{"install succeeds", {Fault::kTelemetrySlow}, true},
                      {"package missing", {Fault::kTelemetrySlow, Fault::kPackage404}, false}};
  MakeBrowserPackage(64 * 1024);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeHome();
    StartServer(row.faults);
    HoldHits(12);
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    const auto hits = server_->RequestsTo("/hit/");
    const auto envelopes = server_->RequestsTo(kEnvelopePath);
    EXPECT_EQ(hits.size(), 13u);  // the installer's own hit arrived
    EXPECT_EQ(server_->AnsweredTo("/hit/"), 0u);
    EXPECT_EQ(server_->AnsweredTo(kEnvelopePath), 0u);
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    if (row.installs) {
      EXPECT_TRUE(BrowserInstalled());
      EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
      EXPECT_TRUE(envelopes.empty());
    } else {
      EXPECT_NE(errors.find("Silent install error (/S) Installer(78): download 404 Not Found"),
                std::string::npos)
          << errors;
      EXPECT_EQ(test_support::BodyRequests(*server_, "/download/package.exe").size(), 1u);
      ExpectNothingLeft();
      // The report was on its way when the run ended: it stays queued and the next run, with
      // the service answering again, delivers it.
      ASSERT_EQ(envelopes.size(), 1u);
      const std::string held_id = EnvelopeEventId(envelopes[0].body);
      ASSERT_EQ(QueuedReports().size(), 1u);
      server_->SetFaults({Fault::kPackage404});
      EXPECT_EQ(Run(errors), 0);
      std::set<std::string> delivered;
      for (const auto& request : server_->RequestsTo(kEnvelopePath))
        delivered.insert(EnvelopeEventId(request.body));
      EXPECT_EQ(delivered.count(held_id), 1u);
      EXPECT_TRUE(QueuedReports().empty());
    }
    server_->Stop();
    server_.reset();
    for (std::thread& client : held_)
      client.join();
    held_.clear();
  }
}

// A collector and an error service that answer 429 change neither outcome: the hit is sent
// once, a report is posted once and then dropped as the service asks (nothing is queued to
// be posted again).
TEST_F(SilentInstallFaultTest, TelemetryAnswering429IsNotRetried) {
  struct Row {
    const char* name;
    std::set<Fault> faults;
    bool installs;
  };
  const Row rows[] = {{"install succeeds", {Fault::kTelemetry429}, true},
                      {"package missing", {Fault::kTelemetry429, Fault::kPackage404}, false}};
  MakeBrowserPackage(64 * 1024);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeHome();
    StartServer(row.faults);
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(server_->RequestsTo("/hit/").size(), 1u);
    EXPECT_EQ(server_->RequestsTo(kEnvelopePath).size(), row.installs ? 0u : 1u);
    EXPECT_TRUE(QueuedReports().empty());
    if (row.installs) {
      EXPECT_TRUE(BrowserInstalled());
      EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
    } else {
      EXPECT_NE(errors.find("Silent install error (/S) Installer(78): download 404 Not Found"),
                std::string::npos)
          << errors;
      ExpectNothingLeft();
    }
    server_->Stop();
    server_.reset();
  }
}

// With a name server that holds its answers (a machine whose DNS is out of reach), the
// collector's and the error service's names never resolve in time: the install still fails
// with its report, and the installer has ended before any lookup was answered, so its exit
// waited for no lookup. Runs as root only (a private /etc/resolv.conf, port 53).
TEST_F(SilentInstallFaultTest, UnansweredNameLookupDoesNotHoldTheExit) {
  if (geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and mount namespaces";
  HeldNameServer names;
  if (!names.Start())
    GTEST_SKIP() << "127.0.0.1:53 is taken";
  std::ofstream(root_ / "resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
  StartServer({Fault::kPackage404});
  const std::string private_resolver = "unshare -m bash -c 'mount --bind \"" +
                                       (root_ / "resolv.conf").string() +
                                       "\" /etc/resolv.conf && exec \"$0\" \"$@\"' ";
  std::string errors;
  EXPECT_EQ(Run(errors, true, "telemetry.zelvon.example", private_resolver), 0);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): download 404 Not Found"),
            std::string::npos)
      << errors;
  EXPECT_EQ(test_support::BodyRequests(*server_, "/download/package.exe").size(), 1u);
  EXPECT_GE(names.received(), 1u);
  EXPECT_EQ(names.answered(), 0u);
  ExpectNothingLeft();
}

}  // namespace
