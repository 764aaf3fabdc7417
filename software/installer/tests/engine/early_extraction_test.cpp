#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "engine/Extract.h"
#include "engine/OnlineInstaller.h"
#include "engine/ZipCategory.h"

// The package is extracted while the install waits for Finish; Finish takes the work over.
namespace {

using namespace engine_test;
using S = InstallState;
using Transition = std::pair<InstallState, InstallState>;
namespace fs = std::filesystem;

const std::vector<Transition> kDownloadOk = {{S::idle, S::downloading},
                                             {S::downloading, S::waiting_to_finish}};

// Every progress call as a line, from any thread.
class LineProgress final : public ProgressIndicator {
 public:
  void SetTotal(std::uint64_t total) override { Add("total " + std::to_string(total)); }
  void SetCurrent(std::uint64_t value) override { Add("current " + std::to_string(value)); }
  void Advance(std::uint64_t delta) override { Add("advance " + std::to_string(delta)); }
  void NextStep() override { Add("next"); }
  std::uint64_t GetCurrent() const override { return 0; }
  std::uint64_t GetTotal() const override { return 0; }
  double GetPercent() const override { return 0; }
  std::uint16_t GetStepCount() const override { return 2; }
  std::uint16_t GetStep() const override { return 1; }

  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void WaitFor(const std::string& line) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return std::count(lines_.begin(), lines_.end(), line) > 0; });
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The extract step, scripted: it writes a marker into the destination, reports a total of 1000
// and a position of 400, then (while `blocking` calls remain) waits at its gate or for a stop,
// reports 1000 and ends with `error`. It records what it saw.
class ExtractScript {
 public:
  std::error_code error;
  int blocking = 0;

  FinishSteps Steps() {
    FinishSteps steps;
    steps.extract = [this](std::span<const std::uint8_t> package, const fs::path& destination,
                           StepError& ec, ProgressIndicator* progress, std::stop_token stop) {
      return Run(package, destination, ec, progress, stop);
    };
    steps.move = [](const fs::path&, const fs::path&, std::error_code&) { return true; };
    steps.register_browser = [](std::error_code&) { return true; };
    return steps;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `runs` calls have ended.
  void WaitEnded(int runs) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ >= runs; });
  }
  // Waits until a call is waiting at the gate.
  void WaitBlocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return blocked_; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  bool saw_stop() {
    std::lock_guard lock(mutex_);
    return saw_stop_;
  }
  // Per call: whether the destination already held a marker when it began.
  std::vector<bool> stale() {
    std::lock_guard lock(mutex_);
    return stale_;
  }
  std::vector<fs::path> destinations() {
    std::lock_guard lock(mutex_);
    return destinations_;
  }

 private:
  bool Run(std::span<const std::uint8_t> package,
           const fs::path& destination,
           StepError& ec,
           ProgressIndicator* progress,
           std::stop_token stop) {
    bool block = false;
    {
      std::lock_guard lock(mutex_);
      ++calls_;
      destinations_.push_back(destination);
      stale_.push_back(fs::exists(destination / "marker"));
      block = calls_ <= blocking;
    }
    EXPECT_FALSE(package.empty());
    fs::create_directories(destination);
    std::ofstream(destination / "marker") << "partial";
    if (progress != nullptr) {
      progress->SetTotal(1000);
      progress->SetCurrent(400);
    }
    std::unique_lock lock(mutex_);
    if (block) {
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, stop, [&] { return open_; });
      blocked_ = false;
    }
    if (stop.stop_requested()) {
      saw_stop_ = true;
    } else {
      if (progress != nullptr)
        progress->SetCurrent(1000);
      ec = error;
    }
    ++ended_;
    changed_.notify_all();
    return !ec.code && !stop.stop_requested();
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = false;
  bool blocked_ = false;
  bool saw_stop_ = false;
  int calls_ = 0;
  int ended_ = 0;
  std::vector<bool> stale_;
  std::vector<fs::path> destinations_;
};

OnlineInstaller::PackageLocator Good() {
  return [](std::stop_token) {
    auto& server = ConfiguredServer();
    return PackageLocation{server.package_url(), server.package_sha512()};
  };
}

std::vector<std::string> From(const std::vector<std::string>& lines, std::size_t first) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())), lines.end()};
}

// The extraction runs before the click without a word: no state, no error, no progress shows.
// Finish then notifies as ever, moves the progress to its step, replays the run's total and
// position there and forwards the rest live; the step ran once, into the unpacked folder.
TEST(EarlyExtractionTest, FinishContinuesTheRunningExtractionInOrder) {
  Recorder recorder;
  ExtractScript script;
  script.blocking = 1;
  LineProgress progress;
  OnlineInstaller installer("/nonexistent/install", recorder.Bridge(), &progress, script.Steps(),
                            Good());
  std::error_code ec;
  ASSERT_TRUE(installer.Install(ec, {})) << ec.message();
  script.WaitBlocked();
  EXPECT_EQ(recorder.transitions, kDownloadOk);
  EXPECT_TRUE(recorder.errors.empty());
  const std::vector<std::string> before = progress.Lines();
  EXPECT_EQ(std::count(before.begin(), before.end(), "next"), 0);
  EXPECT_EQ(std::count(before.begin(), before.end(), "total 1000"), 0);

  bool finished = false;
  std::thread finish([&] { finished = installer.Finish(ec, {}); });
  progress.WaitFor("current 400");
  script.Open();
  finish.join();
  EXPECT_TRUE(finished) << ec.message();
  EXPECT_EQ(From(progress.Lines(), before.size()),
            (std::vector<std::string>{"next", "total 1000", "current 400", "current 1000"}));
  EXPECT_EQ(recorder.transitions, kWholeInstall);
  EXPECT_EQ(script.calls(), 1);
  EXPECT_EQ(script.destinations(), std::vector<fs::path>{installer.unpacked_dir()});
}

// A run that has ended before the click is taken as it is: Finish runs no extraction of its
// own, and the progress step shows the run's end at once.
TEST(EarlyExtractionTest, RunEndedBeforeTheClickIsTakenAsItIs) {
  Recorder recorder;
  ExtractScript script;
  LineProgress progress;
  OnlineInstaller installer("/nonexistent/install", recorder.Bridge(), &progress, script.Steps(),
                            Good());
  std::error_code ec;
  ASSERT_TRUE(installer.Install(ec, {})) << ec.message();
  script.WaitEnded(1);
  const std::size_t before = progress.Lines().size();
  ASSERT_TRUE(installer.Finish(ec, {})) << ec.message();
  EXPECT_EQ(script.calls(), 1);
  EXPECT_EQ(From(progress.Lines(), before),
            (std::vector<std::string>{"next", "total 1000", "current 1000"}));
  EXPECT_EQ(installer.state(), S::finished);
}

// An error the run met is told only when Finish reaches the extraction step, with the same code
// and the same consequences as an error met there: failed, or a new download when asked.
TEST(EarlyExtractionTest, EarlyErrorIsReportedAtTheExtractionStep) {
  struct Case {
    const char* name;
    std::error_code error;
    std::vector<bool> answers;
    bool result;
    std::vector<Transition> after;
  };
  const Case cases[] = {
      {"damaged package",
       ZipError(zip_errc::kExtractionFailed),
       {},
       false,
       {{S::waiting_to_finish, S::extracting}, {S::extracting, S::failed}}},
      {"full disk, retried",
       std::error_code(ENOSPC, std::system_category()),
       {true},
       true,
       {{S::waiting_to_finish, S::extracting},
        {S::idle, S::downloading},
        {S::downloading, S::waiting_to_finish}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.answers = c.answers;
    ExtractScript script;
    script.error = c.error;
    {
      OnlineInstaller installer("/nonexistent/install", recorder.Bridge(), nullptr, script.Steps(),
                                Good());
      std::error_code ec;
      ASSERT_TRUE(installer.Install(ec, {})) << ec.message();
      script.WaitEnded(1);
      EXPECT_EQ(recorder.transitions, kDownloadOk);
      EXPECT_TRUE(recorder.errors.empty());
      recorder.transitions.clear();
      EXPECT_EQ(installer.Finish(ec, {}), c.result);
      EXPECT_EQ(ec, c.error);
      EXPECT_EQ(recorder.errors, std::vector<std::error_code>{c.error});
      EXPECT_EQ(recorder.transitions, c.after);
    }
    // The step ran once for each package downloaded, never again for the same one.
    EXPECT_EQ(script.calls(), c.result ? 2 : 1);
  }
}

// However the install is cancelled while the run works, the run sees the stop and ends before
// the cancel returns, and the work folder goes with the engine. A run stopped by the install's
// own stop leaves nothing behind for Finish, which extracts anew into an emptied folder.
TEST(EarlyExtractionTest, CancelStopsTheRunAndTheWorkFolderGoes) {
  enum class Cancel { kFinishStop, kBackgroundStop, kDestruction, kInstallStop };
  const std::pair<const char*, Cancel> cases[] = {{"Finish's stop", Cancel::kFinishStop},
                                                  {"runner's stop", Cancel::kBackgroundStop},
                                                  {"engine destroyed", Cancel::kDestruction},
                                                  {"install's stop", Cancel::kInstallStop}};
  for (const auto& [name, cancel] : cases) {
    SCOPED_TRACE(name);
    Recorder recorder;
    ExtractScript script;
    script.blocking = 1;
    fs::path work;
    {
      OnlineInstaller installer("/nonexistent/install", recorder.Bridge(), nullptr, script.Steps(),
                                Good());
      work = installer.work_dir();
      std::stop_source install_stop;
      std::error_code ec;
      ASSERT_TRUE(installer.Install(ec, install_stop.get_token())) << ec.message();
      script.WaitBlocked();
      switch (cancel) {
        case Cancel::kFinishStop: {
          std::stop_source finish_stop;
          bool result = true;
          std::thread finish([&] { result = installer.Finish(ec, finish_stop.get_token()); });
          while (installer.state() != S::extracting)
            std::this_thread::yield();
          finish_stop.request_stop();
          finish.join();
          EXPECT_FALSE(result);
          EXPECT_EQ(installer.state(), S::extracting);
          EXPECT_EQ(script.ended(), 1);
          break;
        }
        case Cancel::kBackgroundStop:
          installer.StopBackgroundWork();
          EXPECT_EQ(script.ended(), 1);
          break;
        case Cancel::kDestruction:
          break;
        case Cancel::kInstallStop:
          install_stop.request_stop();
          script.WaitEnded(1);
          EXPECT_TRUE(installer.Finish(ec, {})) << ec.message();
          EXPECT_EQ(script.calls(), 2);
          EXPECT_EQ(script.stale(), (std::vector<bool>{false, false}));
          break;
      }
      EXPECT_TRUE(recorder.errors.empty());
    }
    EXPECT_TRUE(script.saw_stop());
    EXPECT_EQ(script.ended(), script.calls());
    EXPECT_FALSE(work.empty());
    EXPECT_FALSE(fs::exists(work));
  }
}

// A new Install never lets a run on the older package go on: it is stopped and joined first.
TEST(EarlyExtractionTest, NewInstallEndsTheOlderRun) {
  ExtractScript script;
  script.blocking = 1;
  OnlineInstaller installer("/nonexistent/install", {}, nullptr, script.Steps(), Good());
  std::error_code ec;
  ASSERT_TRUE(installer.Install(ec, {})) << ec.message();
  script.WaitBlocked();
  ASSERT_TRUE(installer.Install(ec, {})) << ec.message();
  EXPECT_TRUE(script.saw_stop());
  script.WaitEnded(2);
  EXPECT_EQ(script.stale(), (std::vector<bool>{false, false}));
  ASSERT_TRUE(installer.Finish(ec, {})) << ec.message();
  EXPECT_EQ(script.calls(), 2);
}

// End to end with the real steps on a real package: the tree is complete before Finish is
// called, Finish extracts nothing itself, and the install folder ends up holding the tree.
TEST(EarlyExtractionTest, RealPackageIsUnpackedBeforeTheClick) {
  const fs::path source = ProcessDir() / "early-source";
  fs::create_directories(source / "resources");
  fs::copy_file("/bin/true", source / "Zelvon.exe", fs::copy_options::overwrite_existing);
  const ByteBuffer data = ReadBytes(MakePackage("early-data.bin", 3 * 1024 * 1024 + 5));
  std::ofstream(source / "resources" / "data.pak", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const fs::path archive = ProcessDir() / "early-package.7z";
  fs::remove(archive);
  ASSERT_EQ(std::system(("cd '" + source.string() + "' && 7zz a -t7z -mx1 '" + archive.string() +
                         "' . >/dev/null 2>&1")
                            .c_str()),
            0);
  release_server::Options options;
  options.package = archive;
  auto server = StartServer(options);
  ASSERT_NE(server, nullptr);

  std::atomic<int> runs{0};
  std::atomic<bool> unpacked{false};
  std::atomic<bool> ended{false};
  FinishSteps steps = DefaultFinishSteps();
  steps.extract = [&](std::span<const std::uint8_t> package, const fs::path& destination,
                      StepError& ec, ProgressIndicator* progress, std::stop_token stop) {
    ++runs;
    const bool ok = zip::Extract(package, destination, ec, progress, stop);
    unpacked = ok;
    ended = true;
    return ok;
  };
  steps.extract_arriving = {};  // the whole package, once it is in
  steps.register_browser = [](std::error_code&) { return true; };
  const fs::path install = ProcessDir() / "early-install";
  Recorder recorder;
  OnlineInstaller installer(install, recorder.Bridge(), nullptr, steps, [&](std::stop_token) {
    return PackageLocation{server->package_url(), server->package_sha512()};
  });
  std::error_code ec;
  ASSERT_TRUE(installer.Install(ec, {})) << ec.message();
  while (!ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(unpacked);
  ASSERT_TRUE(installer.Finish(ec, {})) << ec.message();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ReadBytes(install / "resources" / "data.pak"), data);
  EXPECT_TRUE(fs::exists(install / "Zelvon.exe"));
  EXPECT_TRUE(recorder.errors.empty());
}

}  // namespace
