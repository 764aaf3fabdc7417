#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "SilentInstallFixture.h"

namespace {

namespace fs = std::filesystem;
using release_server::Fault;

constexpr const char* kEnvelopePath = "/api/2/envelope/";
constexpr const char* kServiceDown = "127.0.0.1:1";

// The error-report queue the real installer keeps in its temporary folder, seen from outside:
// what earlier runs left there, and what is left after a run.
class ReportQueueTest : public faults::SilentInstallFixture {
 protected:
  fs::path Database() const {
    return root_ / "tmp" / ("zelvon-reports-" + std::to_string(geteuid()));
  }

  // The id of the `index`th envelope an earlier run left (the higher, the newer).
  static std::string EarlierId(int index) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", index);
    return id;
  }

  // Leaves what a failed run leaves when the service is down: its run folder with its one
  // report of about `bytes` bytes, `age` seconds old.
  void LeaveEarlierReport(int index, std::size_t bytes, int age) {
    ASSERT_TRUE(fs::is_directory(Database()) || mkdir(Database().c_str(), 0700) == 0);
    const fs::path run = Database() / (EarlierId(index) + ".run");
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    const std::string payload = "{\"event_id\":\"" + EarlierId(index) +
                                "\",\"platform\":\"native\",\"message\":\"earlier " +
                                std::to_string(index) + "\",\"extra\":{\"pad\":\"" +
                                std::string(bytes, 'p') + "\"}}";
    const fs::path file = run / (EarlierId(index) + ".envelope");
    archive_test::WriteFile(file, "{\"event_id\":\"" + EarlierId(index) +
                                      "\"}\n{\"type\":\"event\",\"length\":" +
                                      std::to_string(payload.size()) + "}\n" + payload + "\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }

  // The queued envelopes by file name, with their sizes.
  std::map<std::string, std::uintmax_t> Queued() const {
    std::map<std::string, std::uintmax_t> queued;
    if (!fs::exists(Database()))
      return queued;
    for (const auto& entry : fs::recursive_directory_iterator(Database()))
      if (entry.path().extension() == ".envelope")
        queued[entry.path().stem().string()] = entry.file_size();
    return queued;
  }

  // The event ids the service received.
  std::set<std::string> Delivered() const {
    std::set<std::string> ids;
    for (const auto& request : server_->RequestsTo(kEnvelopePath)) {
      const std::string key = "\"event_id\":\"";
      const std::size_t at = request.body.find(key);
      if (at != std::string::npos)
        ids.insert(request.body.substr(at + key.size(), 32));
    }
    return ids;
  }
};

// With the report service out of reach, every failed run adds its report to the queue: the
// queue keeps the newest (at most 30 envelopes and 4 MiB) and deletes the oldest, instead of
// growing by one report per run for good.
TEST_F(ReportQueueTest, FailedRunsKeepTheNewestWithinTheCaps) {
  struct Row {
    const char* name;
    int earlier;        // reports earlier runs left, oldest first
    std::size_t bytes;  // about this size each
    int runs;           // failed runs now
    int earlier_kept;   // the newest this many of them stay
  };
  const Row rows[] = {
      {"by count", 40, 300, 2, 28},
      {"by bytes", 6, 1 << 20, 1, 3},
  };
  archive_test::WriteFile(package(), std::string(64 * 1024, 'z'));
  StartServer({Fault::kPackage404});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeHome();
    for (int i = 0; i < row.earlier; ++i)
      LeaveEarlierReport(i, row.bytes, 1000 - i);
    for (int run = 0; run < row.runs; ++run) {
      std::string errors;
      EXPECT_EQ(Run(errors, true, kServiceDown), 0);
      EXPECT_NE(errors.find("Silent install error (/S) Installer(78): download 404"),
                std::string::npos)
          << errors;
    }
    const auto queued = Queued();
    std::set<std::string> earlier_left;
    std::size_t own = 0;
    std::uintmax_t bytes = 0;
    for (const auto& [id, size] : queued) {
      bytes += size;
      if (id.rfind("0000000000000000", 0) == 0)
        earlier_left.insert(id);
      else
        ++own;
    }
    std::set<std::string> newest;
    for (int i = row.earlier - row.earlier_kept; i < row.earlier; ++i)
      newest.insert(EarlierId(i));
    EXPECT_LE(queued.size(), 30u);
    EXPECT_LE(bytes, 4u << 20);
    EXPECT_EQ(own, static_cast<std::size_t>(row.runs));  // each run's own report is kept
    EXPECT_EQ(earlier_left, newest);
  }
}

// A run that reports nothing itself (a successful install) still sends, in the background,
// what an earlier run left while the service was down, and empties the queue.
TEST_F(ReportQueueTest, SuccessfulRunSendsWhatIsPending) {
  MakeBrowserPackage(64 * 1024);
  StartServer({Fault::kPackage404});
  std::string errors;
  EXPECT_EQ(Run(errors, true, kServiceDown), 0);
  const auto pending = Queued();
  ASSERT_EQ(pending.size(), 1u) << errors;
  EXPECT_TRUE(Delivered().empty());

  server_->SetFaults({});
  EXPECT_EQ(Run(errors), 0);
  EXPECT_TRUE(BrowserInstalled()) << errors;
  EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
  EXPECT_EQ(Delivered(), std::set<std::string>{pending.begin()->first});
  EXPECT_TRUE(Queued().empty());
  ExpectNoLeftovers();
}

// A temporary folder with no room left (a full private file system mounted over it) fails the
// install; its report cannot be written into the queue there and is sent from memory instead.
TEST_F(ReportQueueTest, FullTemporaryFolderStillSendsItsReport) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a full file system needs root";
  const fs::path probe = root_ / "probe";
  fs::create_directories(probe);
  if (std::system(
          ("unshare -m mount -t tmpfs -o size=64k tmpfs '" + probe.string() + "' 2>/dev/null")
              .c_str()) != 0)
    GTEST_SKIP() << "no private mounts here";
  MakeBrowserPackage(256 * 1024);
  StartServer({});
  // A private mount namespace: the full file system lives and goes with the installer.
  const std::string full_tmp =
      "unshare -m sh -c 'mount -t tmpfs -o size=128k tmpfs \"$TMPDIR\" || exit 99; "
      "head -c 1048576 /dev/zero >\"$TMPDIR/filler\" 2>/dev/null; exec \"$0\" \"$@\"' ";
  std::string errors;
  EXPECT_EQ(Run(errors, true, "", full_tmp), 0);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78)"), std::string::npos) << errors;
  EXPECT_FALSE(BrowserInstalled());
  const auto envelopes = server_->RequestsTo(kEnvelopePath);
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_NE(envelopes[0].body.find("\"message\":\"Silent install error (/S)\""), std::string::npos)
      << envelopes[0].body;
}

}  // namespace
