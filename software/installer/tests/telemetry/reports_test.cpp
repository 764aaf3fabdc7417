#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TestServer.h"
#include "platform/fs/PrivateFiles.h"
#include "support/Files.h"
#include "support/TempRoot.h"
#include "telemetry/Dsn.h"
#include "telemetry/InstallTrace.h"
#include "telemetry/RateLimits.h"
#include "telemetry/ReportClient.h"

using namespace telemetry;
namespace fs = std::filesystem;
using std::chrono::seconds;

// A DSN gives the envelope endpoint and the auth header; anything else is refused.
TEST(Dsn, ParsesTheEndpointAndRefusesOthers) {
  const auto dsn = ParseDsn("https://0123456789abcdef0123456789abcdef@127.0.0.1:8443/2");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->EnvelopeUrl(), "https://127.0.0.1:8443/api/2/envelope/");
  EXPECT_EQ(
      dsn->AuthHeader("c/1"),
      "Sentry sentry_version=7, sentry_client=c/1, sentry_key=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(ParseDsn("https://k@host/sub/path/17/")->EnvelopeUrl(),
            "https://host/sub/path/api/17/envelope/");
  for (const char* bad : {"", "http://k@host/1", "https://host/1", "https://k@host/",
                          "https://k@host/abc", "https://k@/1", "https://k y@host/1"})
    EXPECT_FALSE(ParseDsn(bad)) << bad;
}

// Rate limits per category and for all, from either header, as the service sends them.
TEST(RateLimits, HeadersAndRetryAfter) {
  const auto now = RateLimits::Clock::now();
  struct Case {
    long status;
    std::string header;
    std::string retry_after;
    bool error_at_30s;
    bool transaction_at_30s;
    bool error_at_90s;
  };
  const Case cases[] = {
      {200, "60:transaction:key", "", false, true, false},
      {429, "60:transaction;error:organization, 120::key", "", true, true, true},
      {429, "", "45", true, true, false},
      {429, "", "", true, true, false},                   // 60 s by default
      {429, "", "soon", true, true, false},               // not a number: 60 s
      {200, "", "300", false, false, false},              // Retry-After only counts on 429
      {429, "10:error:key", "300", false, false, false},  // the rate-limit header wins
      {200, "junk, 60:error", "", true, false, false},
      // Beyond what the clock can count: limited for as long as it can.
      {429, "", "1e300", true, true, true},
      {429, "99999999999999999999:error:key", "", true, false, true},
  };
  for (const Case& c : cases) {
    RateLimits limits;
    limits.Update(c.status, c.header, c.retry_after, now);
    const std::string label = std::to_string(c.status) + " " + c.header + " " + c.retry_after;
    EXPECT_EQ(limits.IsLimited("error", now + seconds(30)), c.error_at_30s) << label;
    EXPECT_EQ(limits.IsLimited("transaction", now + seconds(30)), c.transaction_at_30s) << label;
    EXPECT_EQ(limits.IsLimited("error", now + seconds(90)), c.error_at_90s) << label;
  }
}

namespace {

class ReportClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code error;
    ASSERT_TRUE(platform::fs::MakePrivateFolder(root_, error)) << error.message();
  }

  ReportClient::Options Options(const std::string& dsn) {
    ReportClient::Options options;
    options.dsn = *ParseDsn(dsn);
    options.database = root_;
    options.release = "installer@9.9";
    options.ca_bundle = telemetry_test::Certificate().cert.string();
    return options;
  }

  static std::size_t EnvelopesIn(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      count += entry.path().extension() == ".envelope";
    return count;
  }

  test_support::TempRoot temp_{"report_client_"};
  const fs::path root_ = temp_.path();
};

}  // namespace

// After a 429 that limits transactions, a transaction is dropped (and deleted) while events
// still go out.
TEST_F(ReportClientTest, RateLimitedDataIsDropped) {
  telemetry_test::TestServer server([](int index) {
    telemetry_test::TestServer::Answer answer;
    if (index == 0)
      answer = {429, {{"X-Sentry-Rate-Limits", "3600:transaction:key"}}};
    return answer;
  });
  ReportClient client(Options(server.dsn()));
  ASSERT_FALSE(client.Start());
  client.CaptureEvent({{"message", "first"}});
  ASSERT_EQ(server.WaitFor(1).size(), 1u);
  ASSERT_TRUE(client.Flush(seconds(20)));
  FinishTransaction(StartTransaction(client, "online install", "install"));
  client.CaptureEvent({{"message", "second"}});
  const auto received = server.WaitFor(2);
  ASSERT_TRUE(client.Flush(seconds(20)));
  ASSERT_EQ(server.All().size(), 2u);
  const auto items = telemetry_test::ParseEnvelope(received[1].body);
  EXPECT_EQ(items[1].first["type"], "event");
  EXPECT_EQ(items[1].second["message"], "second");
  EXPECT_EQ(EnvelopesIn(root_), 0u);  // the limited transaction is not kept either
  client.Close();
  EXPECT_TRUE(fs::is_empty(root_));  // a run with nothing left leaves nothing behind
}

// A 5xx answer keeps the envelope on disk; the next client of the database sends it.
TEST_F(ReportClientTest, ServerErrorKeepsTheEnvelopeForTheNextRun) {
  telemetry_test::TestServer server([](int index) {
    return telemetry_test::TestServer::Answer{index == 0 ? 503 : 200, {}};
  });
  {
    ReportClient first(Options(server.dsn()));
    ASSERT_FALSE(first.Start());
    first.CaptureEvent({{"message", "kept"}});
    server.WaitFor(1);
    first.Close();
    EXPECT_EQ(EnvelopesIn(root_), 1u);
  }
  ReportClient second(Options(server.dsn()));
  ASSERT_FALSE(second.Start());
  const auto received = server.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(telemetry_test::ParseEnvelope(received[1].body)[1].second["message"], "kept");
  ASSERT_TRUE(second.Flush(seconds(20)));
  EXPECT_EQ(EnvelopesIn(root_), 0u);
}

// Files the client keeps are private, and a database folder that is a link or someone
// else's is not used.
TEST_F(ReportClientTest, StoredFilesArePrivate) {
  ReportClient client(
      Options("https://k@127.0.0.1:" + std::to_string(telemetry_test::ClosedPort()) + "/1"));
  ASSERT_FALSE(client.Start());
  client.CaptureEvent({{"message", "m"}});
  client.Close(std::chrono::milliseconds(0));
  struct stat info {};
  ASSERT_EQ(::stat(client.RunFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(client.RunFolder())) {
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
  }
  fs::create_directory(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  std::error_code error;
  EXPECT_FALSE(platform::fs::MakePrivateFolder(root_ / "link", error));
  fs::permissions(root_ / "real", fs::perms::all);
  EXPECT_TRUE(platform::fs::MakePrivateFolder(root_ / "real", error));
  ASSERT_EQ(::stat((root_ / "real").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// An envelope that cannot be written (here: the run folder replaced by a file) is held in memory
// and sent from there; one still unsent when the client closes is written into the run folder
// once more (the folder is back by then), where the next client finds and sends it.
TEST_F(ReportClientTest, EnvelopeThatCannotBeWrittenIsHeldInMemory) {
  const std::string down =
      "https://k@127.0.0.1:" + std::to_string(telemetry_test::ClosedPort()) + "/1";
  for (const bool service_up : {true, false}) {
    SCOPED_TRACE(service_up ? "service up" : "service down");
    telemetry_test::TestServer server;
    ReportClient client(Options(service_up ? server.dsn() : down));
    ASSERT_FALSE(client.Start());
    const fs::path run = client.RunFolder();
    fs::rename(run, root_ / "aside");
    std::ofstream(run) << "not a folder";
    const std::string id = client.CaptureEvent({{"message", "held"}});
    if (service_up) {
      ASSERT_EQ(server.WaitFor(1).size(), 1u);
      EXPECT_EQ(telemetry_test::ParseEnvelope(server.All()[0].body)[1].second["message"], "held");
    }
    ASSERT_TRUE(client.Flush(seconds(20)));
    fs::remove(run);
    fs::rename(root_ / "aside", run);
    client.Close(std::chrono::milliseconds(0));
    EXPECT_EQ(EnvelopesIn(root_), service_up ? 0u : 1u);
  }
  telemetry_test::TestServer server;
  ReportClient next(Options(server.dsn()));
  ASSERT_FALSE(next.Start());
  ASSERT_EQ(server.WaitFor(1).size(), 1u);
  EXPECT_EQ(telemetry_test::ParseEnvelope(server.All()[0].body)[1].second["message"], "held");
}

// Envelopes that earlier runs left go out newest first, behind what this run captured.
TEST_F(ReportClientTest, PendingEnvelopesGoOutNewestFirst) {
  const std::string down =
      "https://k@127.0.0.1:" + std::to_string(telemetry_test::ClosedPort()) + "/1";
  for (const char* message : {"oldest", "middle", "newest"}) {
    ReportClient earlier(Options(down));
    ASSERT_FALSE(earlier.Start());
    earlier.CaptureEvent({{"message", message}});
    earlier.Close(std::chrono::milliseconds(0));
  }
  // Their times apart by whole seconds, whatever the file system's clock granularity.
  int age = 30;
  for (const char* message : {"oldest", "middle", "newest"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().extension() != ".envelope")
        continue;
      const std::string text = test_support::ReadFile(entry.path());
      if (text.find(std::string("\"") + message + "\"") != std::string::npos)
        fs::last_write_time(entry.path(),
                            fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }
    age -= 10;
  }
  telemetry_test::TestServer server;
  ReportClient client(Options(server.dsn()));
  ASSERT_FALSE(client.Start());
  const auto received = server.WaitFor(3);
  ASSERT_EQ(received.size(), 3u);
  std::vector<std::string> order;
  for (const auto& request : received)
    order.push_back(telemetry_test::ParseEnvelope(request.body)[1].second["message"]);
  EXPECT_EQ(order, (std::vector<std::string>{"newest", "middle", "oldest"}));
}
