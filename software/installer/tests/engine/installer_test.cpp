#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "engine/Extract.h"
#include "engine/NetCategory.h"
#include "engine/OnlineInstaller.h"
#include "engine/WorkFolder.h"
#include "engine/ZipCategory.h"
#include "system/WindowsCategory.h"

namespace {

using namespace engine_test;
using S = InstallState;
using Transition = std::pair<InstallState, InstallState>;
namespace fs = std::filesystem;

// Package locations handed out in turn; the last one repeats.
struct Locator {
  std::vector<PackageLocation> locations;
  int calls = 0;
  OnlineInstaller::PackageLocator Get() {
    return [this](std::stop_token) {
      const std::size_t i = std::min<std::size_t>(calls++, locations.size() - 1);
      return locations[i];
    };
  }
};

// Steps that record their calls and fail with the codes given.
struct Steps {
  std::error_code extract_error, move_error, register_error;
  std::atomic<int> extracts{0};  // the extraction may run on a thread of its own
  int moves = 0, registers = 0;
  FinishSteps Get() {
    return {[this](std::span<const std::uint8_t>, const fs::path&, StepError& ec,
                   ProgressIndicator*, std::stop_token) {
              ++extracts;
              ec = extract_error;
              return !ec.code;
            },
            [this](const fs::path&, const fs::path&, std::error_code& ec) {
              ++moves;
              ec = move_error;
              return !ec;
            },
            [this](std::error_code& ec) {
              ++registers;
              ec = register_error;
              return !ec;
            },
            {}};
  }
};

// Steps that succeed and record nothing: they may outlive the test's statement, since the
// extraction runs on a thread of its own.
FinishSteps QuietSteps() {
  return {[](std::span<const std::uint8_t>, const fs::path&, StepError&, ProgressIndicator*,
             std::stop_token) { return true; },
          [](const fs::path&, const fs::path&, std::error_code&) { return true; },
          [](std::error_code&) { return true; },
          {}};
}

PackageLocation Good() {
  auto& server = ConfiguredServer();
  return {server.package_url(), server.package_sha512()};
}

PackageLocation Missing() {
  return {"https://" + ConfiguredServer().host() + "/download/missing.exe",
          ConfiguredServer().package_sha512()};
}

const std::vector<Transition> kDownloadOk = {{S::idle, S::downloading},
                                             {S::downloading, S::waiting_to_finish}};

// A whole install walks through every state in order and holds the verified package.
TEST(OnlineInstallerTest, InstallAndFinishWalkThroughTheStates) {
  Recorder recorder;
  Locator locator{{Good()}};
  Steps steps;
  RecordingProgress progress;
  OnlineInstaller installer("/nonexistent/install", recorder.Bridge(), &progress, steps.Get(),
                            locator.Get());
  std::error_code ec;
  ASSERT_TRUE(installer.Install(ec, {})) << ec.message();
  EXPECT_EQ(installer.package(), ReadBytes(ConfiguredServer().options().package));
  ASSERT_TRUE(installer.Finish(ec, {})) << ec.message();
  EXPECT_EQ(recorder.transitions, kWholeInstall);
  EXPECT_TRUE(recorder.errors.empty());
  EXPECT_EQ(progress.next_steps, 1);
  EXPECT_EQ(installer.state(), S::finished);
}

// Download retries nest while onError says yes; each fetches the manifest anew.
TEST(OnlineInstallerTest, DownloadErrorsRetryWhileAskedThenFail) {
  Recorder recorder;
  recorder.answers = {true, true, false};
  Locator locator{{Missing()}};
  OnlineInstaller installer("/x", recorder.Bridge(), nullptr, QuietSteps(), locator.Get());
  std::error_code ec;
  EXPECT_FALSE(installer.Install(ec, {}));
  EXPECT_EQ(ec, NetError(404));
  EXPECT_EQ(locator.calls, 3);
  EXPECT_EQ(recorder.errors, std::vector<std::error_code>(3, NetError(404)));
  const std::vector<Transition> expected = {{S::idle, S::downloading},
                                            {S::idle, S::downloading},
                                            {S::idle, S::downloading},
                                            {S::downloading, S::failed}};
  EXPECT_EQ(recorder.transitions, expected);
  EXPECT_EQ(installer.state(), S::failed);
}

// A retry that succeeds makes Install true while the caller's code keeps the first error.
TEST(OnlineInstallerTest, SuccessfulRetryKeepsTheFirstError) {
  Recorder recorder;
  recorder.answers = {true};
  Locator locator{{Missing(), Good()}};
  OnlineInstaller installer("/x", recorder.Bridge(), nullptr, QuietSteps(), locator.Get());
  std::error_code ec;
  EXPECT_TRUE(installer.Install(ec, {}));
  EXPECT_EQ(ec, NetError(404));
  const std::vector<Transition> expected = {
      {S::idle, S::downloading}, {S::idle, S::downloading}, {S::downloading, S::waiting_to_finish}};
  EXPECT_EQ(recorder.transitions, expected);
}

// A package that does not match the manifest's hash fails with code 3; one without a hash is
// refused with code 6 before it is fetched.
TEST(OnlineInstallerTest, PackageMustMatchTheManifestHash) {
  PackageLocation wrong = Good();
  wrong.sha512 = std::string(86, 'A') + "==";
  PackageLocation none = Good();
  none.sha512.clear();
  {
    Recorder recorder;
    Locator locator{{wrong}};
    OnlineInstaller installer("/x", recorder.Bridge(), nullptr, QuietSteps(), locator.Get());
    std::error_code ec;
    EXPECT_FALSE(installer.Install(ec, {}));
    EXPECT_EQ(ec, NetError(net_errc::kHashMismatch));
    EXPECT_TRUE(installer.package().empty());
  }
  Recorder recorder;
  Locator locator{{none}};
  OnlineInstaller installer("/x", recorder.Bridge(), nullptr, QuietSteps(), locator.Get());
  std::error_code ec;
  const auto before =
      ConfiguredServer()
          .RequestsTo("/download/" + ConfiguredServer().options().package.filename().string())
          .size();
  EXPECT_FALSE(installer.Install(ec, {}));
  EXPECT_EQ(ec, NetError(net_errc::kNoPackageHash));
  EXPECT_EQ(ConfiguredServer()
                .RequestsTo("/download/" + ConfiguredServer().options().package.filename().string())
                .size(),
            before);
}

// A failed extraction that is retried downloads again and stops at waiting_to_finish; the new
// package is extracted once more in the background only, without a state of its own.
TEST(OnlineInstallerTest, RetriedExtractionStartsOverFromTheDownload) {
  Recorder recorder;
  recorder.answers = {true};
  Locator locator{{Good()}};
  Steps steps;
  steps.extract_error = ZipError(1);
  {
    OnlineInstaller installer("/x", recorder.Bridge(), nullptr, steps.Get(), locator.Get());
    std::error_code ec;
    ASSERT_TRUE(installer.Install(ec, {}));
    recorder.transitions.clear();
    EXPECT_TRUE(installer.Finish(ec, {}));
    EXPECT_EQ(ec, ZipError(1));
    const std::vector<Transition> expected = {{S::waiting_to_finish, S::extracting},
                                              {S::idle, S::downloading},
                                              {S::downloading, S::waiting_to_finish}};
    EXPECT_EQ(recorder.transitions, expected);
    EXPECT_EQ(locator.calls, 2);
  }
  EXPECT_EQ(steps.extracts, 2);  // one per package downloaded
}

struct FinishCase {
  const char* name;
  std::error_code move_error, register_error;
  bool answer;
  bool result;
  InstallState end;
  std::size_t errors;
};

// A move error always fails, even when a retry is asked for; a registration error still
// finishes, returns false and never reaches onError.
TEST(OnlineInstallerTest, LaterStepErrors) {
  const FinishCase cases[] = {
      {"move, retry asked", WindowsError(2), {}, true, false, S::failed, 1},
      {"move, no retry",
       std::make_error_code(std::errc::permission_denied),
       {},
       false,
       false,
       S::failed,
       1},
      {"registration", {}, WindowsError(ENOENT), true, false, S::finished, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.answers = {c.answer};
    Locator locator{{Good()}};
    Steps steps;
    steps.move_error = c.move_error;
    steps.register_error = c.register_error;
    OnlineInstaller installer("/x", recorder.Bridge(), nullptr, steps.Get(), locator.Get());
    std::error_code ec;
    ASSERT_TRUE(installer.Install(ec, {}));
    EXPECT_EQ(installer.Finish(ec, {}), c.result);
    EXPECT_EQ(installer.state(), c.end);
    EXPECT_EQ(recorder.errors.size(), c.errors);
    EXPECT_EQ(ec, c.move_error ? c.move_error : c.register_error);
    EXPECT_EQ(locator.calls, 1);
  }
}

// Steps missing from the build fail the install; none pretends to succeed.
TEST(OnlineInstallerTest, MissingStepsFail) {
  Recorder recorder;
  Locator locator{{Good()}};
  OnlineInstaller installer("/x", recorder.Bridge(), nullptr, FinishSteps{}, locator.Get());
  std::error_code ec;
  ASSERT_TRUE(installer.Install(ec, {}));
  EXPECT_FALSE(installer.Finish(ec, {}));
  EXPECT_EQ(ec, WindowsError(ENOSYS));
  EXPECT_EQ(installer.state(), S::failed);
}

// Without callables every error ends in failed, silently, and the state still moves.
TEST(OnlineInstallerTest, EmptyBridgeStillChangesState) {
  Locator locator{{Missing()}};
  OnlineInstaller installer("/x", NotificationBridge{}, nullptr, QuietSteps(), locator.Get());
  std::error_code ec;
  EXPECT_FALSE(installer.Install(ec, {}));
  EXPECT_EQ(installer.state(), S::failed);
}

// A stop during the download returns false, keeps downloading and asks nothing.
TEST(OnlineInstallerTest, StopDuringDownloadLeavesTheState) {
  release_server::Options options;
  options.package = MakePackage("slow.exe", 2 * 1024 * 1024);
  options.faults = {release_server::Fault::kSlowBody};
  auto server = StartServer(options);
  Recorder recorder;
  Locator locator{{{server->package_url(), server->package_sha512()}}};
  std::stop_source stop;
  RecordingProgress progress;
  progress.stop_on_first_current = &stop;
  OnlineInstaller installer("/x", recorder.Bridge(), &progress, QuietSteps(), locator.Get());
  std::error_code ec;
  EXPECT_FALSE(installer.Install(ec, stop.get_token()));
  EXPECT_EQ(installer.state(), S::downloading);
  EXPECT_TRUE(recorder.errors.empty());
  EXPECT_TRUE(installer.package().empty());
}

// The manifest is fetched under the install's stop: a stop that arrives during the fetch ends
// the install there, without an error and without asking for the package.
TEST(OnlineInstallerTest, StopDuringManifestFetchEndsTheInstall) {
  Recorder recorder;
  std::stop_source stop;
  bool saw_stop = false;
  auto& server = ConfiguredServer();
  const std::size_t package_requests = server.RequestsTo("/download/missing.exe").size();
  OnlineInstaller installer("/x", recorder.Bridge(), nullptr, QuietSteps(),
                            [&](std::stop_token token) {
                              stop.request_stop();
                              saw_stop = token.stop_requested();
                              return Missing();
                            });
  std::error_code ec;
  EXPECT_FALSE(installer.Install(ec, stop.get_token()));
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(ec);
  EXPECT_EQ(installer.state(), S::downloading);
  EXPECT_TRUE(recorder.errors.empty());
  EXPECT_EQ(server.RequestsTo("/download/missing.exe").size(), package_requests);
}

// Engines share one work folder, "zelnav_<ms>-" and six random characters, 0700, holding
// unpacked_browser; it goes with the engine.
TEST(WorkFolderTest, SharedNamedAndRemoved) {
  ResetWorkFolderForTesting();
  fs::path work;
  {
    OnlineInstaller first("/x", {}, nullptr);
    OnlineInstaller second("/x", {}, nullptr);
    work = first.work_dir();
    EXPECT_EQ(second.work_dir(), work);
    EXPECT_EQ(work.parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(
        std::regex_match(work.filename().string(), std::regex("zelnav_[0-9]{13}-[A-Za-z0-9]{6}")))
        << work;
    EXPECT_EQ(first.unpacked_dir(), work / "unpacked_browser");
    EXPECT_EQ(fs::symlink_status(work).permissions(), fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(work));
  std::error_code ec;
  const fs::path again = GetWorkFolder(ec);
  EXPECT_FALSE(ec);
  EXPECT_NE(again, work);
  EXPECT_TRUE(fs::is_directory(again));
  RemoveWorkFolder();
  EXPECT_FALSE(fs::exists(again));
}

// A work folder that is no longer ours alone (opened to others, or swapped for a link) is never
// used again: the next use makes a new private one, and the engine unpacks there.
TEST(WorkFolderTest, FolderNoLongerPrivateIsNotReused) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> spoils = {
      {"opened", [](const fs::path& work) { fs::permissions(work, fs::perms::all); }},
      {"linked",
       [](const fs::path& work) {
         fs::rename(work, work.string() + "-moved");
         fs::create_directory_symlink(work.string() + "-moved", work);
       }},
  };
  for (const auto& [name, spoil] : spoils) {
    ResetWorkFolderForTesting();
    fs::path unpacked_to;
    Steps recorded;
    FinishSteps steps = recorded.Get();
    steps.extract = [&](std::span<const std::uint8_t>, const fs::path& destination, StepError&,
                        ProgressIndicator*, std::stop_token) {
      unpacked_to = destination;
      return true;
    };
    Locator locator{{Good()}};
    fs::path first;
    {
      OnlineInstaller installer("/x", {}, nullptr, steps, locator.Get());
      first = installer.work_dir();
      spoil(first);
      std::error_code ec;
      (void)installer.Finish(ec, {});
      const fs::path next = installer.work_dir();
      EXPECT_NE(next, first) << name;
      EXPECT_EQ(unpacked_to, next / "unpacked_browser") << name;
      EXPECT_EQ(fs::symlink_status(next).permissions(), fs::perms::owner_all) << name;
      EXPECT_EQ(GetWorkFolder(ec), next) << name;
    }
    fs::remove_all(first.string() + "-moved");
    fs::remove_all(first);
  }
  ResetWorkFolderForTesting();
}

// The work folders that killed runs left in the temporary folder are removed, while those of
// live runs (and this process's own), links, files and other users' folders stay.
TEST(WorkFolderTest, AbandonedFoldersGoLiveOnesStay) {
  const fs::path root = fs::temp_directory_path() / ("abandoned_test_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "target");
  const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", root.c_str(), 1);
  ResetWorkFolderForTesting();

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t live = fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    ResetWorkFolderForTesting();
    std::error_code ec;
    const std::string path = GetWorkFolder(ec).string() + "\n";
    if (write(pipe_fds[1], path.data(), path.size()) < 0)
      _exit(1);
    raise(SIGSTOP);
    _exit(0);
  }
  close(pipe_fds[1]);
  char buffer[512] = {};
  ASSERT_GT(read(pipe_fds[0], buffer, sizeof buffer - 1), 0);
  close(pipe_fds[0]);
  const fs::path live_folder = std::string(buffer, std::string(buffer).find('\n'));
  int status = 0;
  ASSERT_EQ(waitpid(live, &status, WUNTRACED), live);

  std::error_code ec;
  const fs::path own = GetWorkFolder(ec);
  ASSERT_FALSE(ec);
  ASSERT_NE(own, live_folder);
  fs::create_directories(root / "zelnav_1" / "unpacked_browser" / "resources");  // never locked
  std::ofstream(root / "zelnav_1" / "unpacked_browser" / "Zelvon.exe") << "half";
  fs::create_directory_symlink(root / "target", root / "zelnav_link");
  std::ofstream(root / "zelnav_file") << "not a folder";
  fs::create_directory(root / "zelnav_foreign");
  const bool can_chown = ::chown((root / "zelnav_foreign").c_str(), 65534, 65534) == 0;

  EXPECT_EQ(RemoveAbandonedWorkFolders(), 1);
  EXPECT_FALSE(fs::exists(root / "zelnav_1"));
  for (const fs::path& path :
       {own, live_folder, root / "zelnav_link", root / "target", root / "zelnav_file"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  if (can_chown) {
    EXPECT_TRUE(fs::exists(root / "zelnav_foreign"));
  }

  kill(live, SIGKILL);
  ASSERT_EQ(waitpid(live, &status, 0), live);
  EXPECT_EQ(RemoveAbandonedWorkFolders(), 1);
  EXPECT_FALSE(fs::exists(live_folder));
  EXPECT_TRUE(fs::exists(own));

  RemoveWorkFolder();
  if (saved.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved.c_str(), 1);
  }
  ResetWorkFolderForTesting();
  fs::remove_all(root);
}

// Without a temporary folder to make the work folder in (/proc takes no new folder, even from
// root) there is no work folder and no unpacked folder, and Finish fails before anything is
// written, as for a package that cannot be written (zip 2) with the folder's error as its cause:
// nothing falls back to a fixed name in the temporary folder.
TEST(WorkFolderTest, UnusableTemporaryFolder) {
  ResetWorkFolderForTesting();
  const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", "/proc", 1);
  {
    Recorder recorder;
    Steps steps;
    Locator locator{{Good()}};
    OnlineInstaller installer("/x", recorder.Bridge(), nullptr, steps.Get(), locator.Get());
    EXPECT_TRUE(installer.work_dir().empty());
    EXPECT_TRUE(installer.unpacked_dir().empty());
    std::error_code ec;
    ASSERT_TRUE(installer.Install(ec, {})) << ec.message();
    EXPECT_FALSE(installer.Finish(ec, {}));
    std::error_code folder_error;
    EXPECT_TRUE(GetWorkFolder(folder_error).empty());
    EXPECT_EQ(folder_error.category(), std::system_category());
    EXPECT_EQ(ec, ZipError(zip_errc::kWriteArchiveFailed));
    EXPECT_EQ(recorder.causes, std::vector<std::error_code>{folder_error});
    EXPECT_EQ(steps.extracts, 0);
    EXPECT_EQ(recorder.errors, std::vector<std::error_code>{ec});
    EXPECT_EQ(installer.state(), S::failed);
  }
  if (saved.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved.c_str(), 1);
  }
  ResetWorkFolderForTesting();
}

}  // namespace
