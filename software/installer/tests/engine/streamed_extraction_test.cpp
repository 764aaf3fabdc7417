#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <numeric>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "engine/ArrivingPackage.h"
#include "engine/OnlineInstaller.h"
#include "support/Files.h"
#include "support/Poll.h"
#include "tests/archive/ArchiveFixture.h"

// The package while it arrives: reads of it from chunks fetched ahead and from the bytes the
// download has written, and an install that unpacks it meanwhile.
namespace {

using namespace engine_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::archive::StreamError;

// A body of `size` bytes whose byte i is i % 251, of which the download has written `written`.
struct Body {
  explicit Body(std::size_t size, std::size_t written) : bytes(size) {
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::uint8_t>(i % 251);
    package.OnBody(bytes.data(), size, "\"v1\"");
    package.OnArrived(written);
  }
  std::vector<std::uint8_t> Span(std::size_t from, std::size_t to) const {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to)};
  }

  std::vector<std::uint8_t> bytes;
  ArrivingPackage package;
};

// A read takes what chunks hold and what the download has written, in one piece or across
// both; without waiting, bytes still to come fail it and say where they begin.
TEST(ArrivingPackageTest, ReadsTakeChunksAndWrittenBytes) {
  Body body(1000, 400);
  body.package.AddChunk(800, body.Span(800, 1000));
  body.package.AddChunk(850, body.Span(850, 900));  // overlaps: ignored
  struct Row {
    std::uint64_t from;
    std::uint64_t to;
    std::optional<std::uint64_t> missing;  // nullopt: read whole
  };
  const Row rows[] = {
      {0, 400, std::nullopt},   {100, 200, std::nullopt}, {800, 1000, std::nullopt},
      {900, 950, std::nullopt}, {350, 450, 400},          {500, 850, 500},
      {0, 1000, 400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.from) + "-" + std::to_string(row.to));
    ArrivingPackage::Reader reader(body.package, /*wait=*/false, {});
    std::vector<std::uint8_t> out(row.to - row.from);
    StreamError error;
    EXPECT_EQ(reader.ReadAt(row.from, out, error), !row.missing);
    if (!row.missing) {
      EXPECT_EQ(out, body.Span(row.from, row.to));
    }
    EXPECT_EQ(reader.missing(), row.missing);
  }
  using Gap = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(body.package.Gaps(0, 1000), (std::vector<Gap>{{400, 800}}));
  EXPECT_EQ(body.package.Gaps(300, 820), (std::vector<Gap>{{400, 800}}));
  EXPECT_TRUE(body.package.Gaps(810, 990).empty());
  EXPECT_EQ(body.package.NextChunk(401), 800u);
  EXPECT_EQ(body.package.ChunkBytes(), 200u);
  // Past the body's end is never there.
  ArrivingPackage::Reader reader(body.package, /*wait=*/true, {});
  std::vector<std::uint8_t> out(10);
  StreamError error;
  EXPECT_FALSE(reader.ReadAt(995, out, error));
}

// A waiting read ends when the download has written its bytes or a chunk brings them, and fails
// at once when no package will come, the stream ends, or its stop is requested.
TEST(ArrivingPackageTest, WaitingReadEndsWhenItsBytesComeOrTheStreamEnds) {
  enum class Then { kArrive, kChunk, kFail, kWithdraw, kStop };
  for (const Then then : {Then::kArrive, Then::kChunk, Then::kFail, Then::kWithdraw, Then::kStop}) {
    SCOPED_TRACE(static_cast<int>(then));
    Body body(1 << 20, 1000);
    std::stop_source stop;
    auto read = std::async(std::launch::async, [&] {
      ArrivingPackage::Reader reader(body.package, /*wait=*/true, stop.get_token());
      std::vector<std::uint8_t> out(300000);
      StreamError error;
      const bool ok = reader.ReadAt(500, out, error);
      return ok && out == body.Span(500, 300500);
    });
    body.package.OnArrived(200000);  // not yet enough
    EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);
    switch (then) {
      case Then::kArrive:
        body.package.OnArrived(300500);
        break;
      case Then::kChunk:
        body.package.AddChunk(200000, body.Span(200000, 400000));
        break;
      case Then::kFail:
        body.package.Fail();
        break;
      case Then::kWithdraw:
        body.package.OnWithdrawn();
        break;
      case Then::kStop:
        stop.request_stop();
        break;
    }
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(read.get(), then == Then::kArrive || then == Then::kChunk);
  }
}

// What was read counts as the package's only when nothing read was written anew and every chunk
// matches the package that held its hash; a chunk that comes once the package is whole is never
// read.
TEST(ArrivingPackageTest, IntactOnlyWhenEverythingReadIsThePackages) {
  struct Row {
    const char* name;
    bool withdraw_after_bytes;
    bool withdraw_before_bytes;
    bool chunk_differs;
    bool intact;
  };
  const Row rows[] = {
      {"streamed", false, false, false, true},
      {"a body started over", true, false, false, false},
      {"a body that went before its first byte", false, true, false, true},
      {"a chunk of other bytes", false, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Body body(1000, 0);
    if (row.withdraw_before_bytes) {
      body.package.OnWithdrawn();
      body.package.OnBody(body.bytes.data(), 1000, "\"v1\"");
    }
    body.package.OnArrived(500);
    if (row.withdraw_after_bytes) {
      body.package.OnWithdrawn();
      body.package.OnBody(body.bytes.data(), 1000, "\"v1\"");
    }
    std::vector<std::uint8_t> chunk = body.Span(900, 1000);
    if (row.chunk_differs)
      chunk[7] ^= 1;
    body.package.AddChunk(900, chunk);
    body.package.OnArrived(1000);
    body.package.Conclude(body.bytes);
    ASSERT_TRUE(body.package.WaitForWhole({}).has_value());
    EXPECT_EQ(body.package.Intact(), row.intact);
    if (!row.intact)
      continue;
    std::vector<std::uint8_t> late = body.Span(100, 200);
    late[0] ^= 1;
    body.package.AddChunk(100, late);
    ArrivingPackage::Reader reader(body.package, /*wait=*/false, {});
    std::vector<std::uint8_t> out(100);
    StreamError error;
    ASSERT_TRUE(reader.ReadAt(100, out, error));
    EXPECT_EQ(out, body.Span(100, 200));
    EXPECT_TRUE(body.package.Intact());
  }
}

// The keeper runs once, on the thread that hands the package in, while reads go on; the whole
// is handed out only after it, with what it returned. Registered too late, or on a stream that
// ended, it never runs and the caller does the work.
TEST(ArrivingPackageTest, KeeperRunsBesideTheReadsBeforeTheWholeIsHandedOut) {
  {
    Body body(1000, 1000);
    std::promise<void> release;
    std::atomic<std::thread::id> ran_on;
    ASSERT_TRUE(body.package.KeepWith([&](std::span<const std::uint8_t> whole) {
      EXPECT_EQ(whole.size(), 1000u);
      ran_on = std::this_thread::get_id();
      release.get_future().wait();
      return std::make_error_code(std::errc::no_space_on_device);
    }));
    std::thread::id concluded_on;
    auto conclude = std::async(std::launch::async, [&] {
      concluded_on = std::this_thread::get_id();
      body.package.Conclude(body.bytes);
    });
    auto whole = std::async(std::launch::async, [&] { return body.package.WaitForWhole({}); });
    EXPECT_EQ(whole.wait_for(100ms), std::future_status::timeout);
    ArrivingPackage::Reader reader(body.package, /*wait=*/true, {});
    std::vector<std::uint8_t> out(100);
    StreamError error;
    EXPECT_TRUE(reader.ReadAt(900, out, error));  // the reads go on meanwhile
    release.set_value();
    conclude.get();
    ASSERT_TRUE(whole.get().has_value());
    EXPECT_EQ(ran_on.load(), concluded_on);
    EXPECT_EQ(body.package.Kept(), std::errc::no_space_on_device);
    EXPECT_TRUE(body.package.Intact());
  }
  enum class Then { kConcludedFirst, kFailedFirst, kFailedAfter, kStartedOver };
  for (const Then then :
       {Then::kConcludedFirst, Then::kFailedFirst, Then::kFailedAfter, Then::kStartedOver}) {
    SCOPED_TRACE(static_cast<int>(then));
    Body body(1000, 500);
    bool ran = false;
    const ArrivingPackage::Keeper keeper = [&ran](std::span<const std::uint8_t>) {
      ran = true;
      return std::error_code();
    };
    bool registered = false;
    switch (then) {
      case Then::kConcludedFirst:
        body.package.OnArrived(1000);
        body.package.Conclude(body.bytes);
        registered = body.package.KeepWith(keeper);
        break;
      case Then::kFailedFirst:
        body.package.Fail();
        registered = body.package.KeepWith(keeper);
        break;
      case Then::kFailedAfter:
        registered = body.package.KeepWith(keeper);
        body.package.Fail();
        EXPECT_FALSE(body.package.WaitForWhole({}).has_value());
        break;
      case Then::kStartedOver:
        registered = body.package.KeepWith(keeper);
        body.package.OnWithdrawn();
        body.package.OnBody(body.bytes.data(), 1000, "\"v1\"");
        body.package.OnArrived(1000);
        body.package.Conclude(body.bytes);
        ASSERT_TRUE(body.package.WaitForWhole({}).has_value());
        EXPECT_FALSE(body.package.Intact());
        break;
    }
    EXPECT_EQ(registered, then == Then::kFailedAfter || then == Then::kStartedOver);
    EXPECT_FALSE(ran);
  }
}

// A package as releases are made (MakeReleaseLikePackage), served at 2.5 MiB/s.
std::unique_ptr<release_server::ReleaseServer> PacedReleasePackage(const fs::path& tree) {
  const fs::path package = tree.parent_path() / (tree.filename().string() + ".exe");
  if (!archive_test::MakeReleaseLikePackage(tree, package, 6 << 20)) {
    ADD_FAILURE() << "7zz failed";
    return nullptr;
  }
  release_server::Options options;
  options.package = package;
  options.faults = {release_server::Fault::kPacedBody};
  return StartServer(options);
}

// A stop while the package arrives and is unpacked ends the install at once: the unpacking
// ends with it, nothing is installed, and the work folder goes with the installer.
TEST(StreamedDownloadTest, StopDuringTheStreamedDownloadEndsBoth) {
  const fs::path tree = ProcessDir() / "stop-tree";
  auto server = PacedReleasePackage(tree);
  ASSERT_NE(server, nullptr);
  FinishSteps steps = DefaultFinishSteps();
  steps.register_browser = [](std::error_code&) { return true; };
  const fs::path install = ProcessDir() / "stop-install";
  Recorder recorder;
  fs::path work;
  {
    OnlineInstaller installer(install, recorder.Bridge(), nullptr, steps, [&](std::stop_token) {
      return PackageLocation{server->package_url(), server->package_sha512()};
    });
    work = installer.work_dir();
    std::stop_source stop;
    auto install_run = std::async(std::launch::async, [&] {
      std::error_code ec;
      return installer.Install(ec, stop.get_token());
    });
    const fs::path first = installer.unpacked_dir() / "resources" / "a-first.pak";
    ASSERT_TRUE(test_support::PollUntil([&] { return fs::exists(first); }, 20s, 5ms))
        << "nothing unpacked while the package arrived";
    stop.request_stop();
    ASSERT_EQ(install_run.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(install_run.get());
    EXPECT_LT(server->BytesSent("/download/stop-tree.exe"),
              fs::file_size(tree.parent_path() / "stop-tree.exe"));
    EXPECT_EQ(installer.state(), InstallState::downloading);
  }
  EXPECT_FALSE(fs::exists(install));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(recorder.errors.empty());
}

}  // namespace
