#include "engine/Extract.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <tuple>

#include "ArchiveFixture.h"
#include "engine/ZipCategory.h"
#include "platform/archive/ArchiveError.h"
#include "platform/archive/SevenZip.h"

namespace archive_test {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Records what the extraction reports.
class RecordingProgress final : public ProgressIndicator {
 public:
  void SetTotal(std::uint64_t total) override {
    std::lock_guard lock(mutex_);
    totals.push_back(total);
  }
  void SetCurrent(std::uint64_t value) override {
    std::lock_guard lock(mutex_);
    currents.push_back(value);
    if (stop_on_current != nullptr)
      stop_on_current->request_stop();
  }
  void Advance(std::uint64_t) override {}
  void NextStep() override {}
  std::uint64_t GetCurrent() const override { return currents.empty() ? 0 : currents.back(); }
  std::uint64_t GetTotal() const override { return totals.empty() ? 0 : totals.back(); }
  double GetPercent() const override { return 0; }
  std::uint16_t GetStepCount() const override { return 1; }
  std::uint16_t GetStep() const override { return 1; }

  std::vector<std::uint64_t> totals;
  std::vector<std::uint64_t> currents;
  std::stop_source* stop_on_current = nullptr;  // requests a stop at every position reported

 private:
  std::mutex mutex_;
};

bool AnyTemporaryLeft(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().find(".zelvon-") != std::string::npos)
      return true;
  return false;
}

// Whether a process runs the given executable; its id, else 0.
pid_t ProcessRunning(const fs::path& executable) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == executable)
      return static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
  }
  return 0;
}

bool SomeProcessRuns(const fs::path& executable) {
  return ProcessRunning(executable) != 0;
}

// Every compression method the packages use, and some the library decodes beyond them, gives
// back the packed tree byte for byte, links, empty folders and run bits included.
TEST_F(ArchiveTest, ExtractsEveryMethodByteForByte) {
  MakeSourceTree();
  const std::vector<std::pair<std::string, std::string>> methods = {
      {"lzma2", "-m0=LZMA2"},
      {"lzma", "-m0=LZMA"},
      {"bcj2", "-mf=BCJ2 -m0=LZMA2"},
      {"bcj2-four-streams", "-m0=BCJ2 -m1=LZMA2 -m2=LZMA -m3=LZMA -mb0s0:1 -mb0s1:2 -mb0s2:3"},
      {"stored", "-mx0"},
      {"non-solid", "-m0=LZMA2 -ms=off"},
      {"bzip2", "-m0=BZip2"},
  };
  for (const auto& [name, switches] : methods) {
    SCOPED_TRACE(name);
    const fs::path archive = Pack(name + ".7z", switches);
    const fs::path destination = work_ / ("out_" + name);
    ASSERT_TRUE(zip::ExtractArchiveFile(archive, destination, nullptr, nullptr));
    EXPECT_EQ(Snapshot(destination), Snapshot(source_));
    EXPECT_EQ(access((destination / "Zelvon.exe").c_str(), X_OK), 0);
    EXPECT_EQ(access((destination / "bin" / "helper.exe").c_str(), X_OK), 0);
    EXPECT_FALSE(AnyTemporaryLeft(destination));
  }
}

// The package as it arrives: an executable stub (holding a false signature) in front of the
// archive. zip::Extract finds the real one, unpacks it and deletes the package file.
TEST_F(ArchiveTest, ExtractFindsTheArchiveBehindAStub) {
  MakeSourceTree();
  const std::string archive = ReadFile(Pack("p.7z", "-mf=BCJ2 -m0=LZMA2"));
  const std::string stub = ReadFile("/bin/true") + std::string("7z\xBC\xAF\x27\x1C\0\x04junk", 12);
  for (const std::string& package : {stub + archive, archive}) {
    SCOPED_TRACE(package.size());
    fs::remove_all(destination_);
    StepError failure;
    ASSERT_TRUE(zip::Extract(Bytes(package), destination_, failure, nullptr, {}))
        << failure.code.message();
    EXPECT_FALSE(failure.code);
    EXPECT_EQ(Snapshot(destination_), Snapshot(source_));
    EXPECT_FALSE(fs::exists(work_ / "browser.exe"));
    EXPECT_EQ(access((work_ / "7z.exe").c_str(), X_OK), 0);
  }
}

std::error_code SystemError(int value) {
  return {value, std::system_category()};
}

// Archives that cannot be read as a whole fail with 1 and leave nothing in the destination;
// the cause kept beside the code says why.
TEST_F(ArchiveTest, UnreadableArchivesFailWithOne) {
  using platform::archive::ArchiveErrc;
  MakeSourceTree();
  std::string damaged = ReadFile(Pack("d.7z", "-m0=LZMA2"));
  for (std::size_t i = damaged.size() - 24; i < damaged.size(); ++i)
    damaged[i] ^= 0x5A;
  fs::remove_all(source_);
  WriteFile(source_ / "only.txt", "x");
  const std::string empty_archive = [&] {
    const fs::path path = Pack("e.7z", "");
    Shell("7zz d " + Quote(path) + " only.txt");
    return ReadFile(path);
  }();
  const std::vector<std::tuple<std::string, std::string, std::error_code>> cases = {
      {"not an archive", RandomBytes(100000, 3), ArchiveErrc::kNotSevenZip},
      {"damaged headers", damaged, ArchiveErrc::kDamaged},
      {"encrypted data", ReadFile(Pack("x.7z", "-pSecret")), ArchiveErrc::kEncrypted},
      {"encrypted headers", ReadFile(Pack("h.7z", "-pSecret -mhe=on")), ArchiveErrc::kEncrypted},
      {"unsupported method", ReadFile(Pack("u.7z", "-m0=Deflate64")), ArchiveErrc::kUnsupported},
      {"empty archive", empty_archive, SystemError(ENOENT)},  // no browser in it
  };
  ASSERT_EQ(empty_archive.size(), 32u);
  for (const auto& [name, package, cause] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(destination_);
    StepError failure;
    EXPECT_FALSE(zip::Extract(Bytes(package), destination_, failure, nullptr, {}));
    EXPECT_EQ(failure.code, ZipError(zip_errc::kExtractionFailed));
    EXPECT_EQ(failure.cause, cause);
    for (const auto& [path, content] : Snapshot(destination_))
      EXPECT_EQ(content, "<dir>") << path;
  }
}

// A package with a failed item, or without a startable browser at the top, fails with 1 and
// leaves no tree behind: a checksum error in one file, a name longer than the file system takes,
// and "Zelvon.exe" missing, a folder, a link inside the tree or a link out of it. The cause is
// the first failed item's, else why the tree holds no browser.
TEST_F(ArchiveTest, FailedItemsAndMissingBrowserFailWithOne) {
  using platform::archive::ArchiveErrc;
  MakeSourceTree();
  const std::string marker = "DAMAGED-FILE-" + std::string(4000, 'q');
  WriteFile(source_ / "resources" / "damaged.dat", marker);
  std::string damaged = ReadFile(Pack("s.7z", "-mx0"));
  const std::size_t at = damaged.find(marker);
  ASSERT_NE(at, std::string::npos);
  damaged[at + 100] ^= 0x01;
  fs::remove(source_ / "resources" / "damaged.dat");

  // Renamed while packed: no file system here holds such a name.
  const std::string long_name(300, 'n');
  ASSERT_EQ(
      Shell("cd " + Quote(source_) + " && bsdtar --format 7zip -cf " + Quote(root_ / "long.7z") +
            " -s ',^resources/readme.txt$,resources/" + long_name + ",' Zelvon.exe resources"),
      0);
  // Each variant of the top: the tree without its browser, then with something else there.
  int packed = 0;
  auto without_browser = [&](const std::function<void()>& put) {
    fs::remove_all(source_ / "Zelvon.exe");
    put();
    return ReadFile(Pack("top" + std::to_string(++packed) + ".7z", ""));
  };
  const std::vector<std::tuple<std::string, std::string, std::error_code>> cases = {
      {"checksum error", damaged, ArchiveErrc::kChecksum},
      {"name too long", ReadFile(root_ / "long.7z"), SystemError(ENAMETOOLONG)},
      {"no Zelvon.exe", without_browser([] {}), SystemError(ENOENT)},
      {"Zelvon.exe a folder",
       without_browser([&] { fs::create_directories(source_ / "Zelvon.exe" / "inside"); }),
       SystemError(EISDIR)},
      {"Zelvon.exe a link inside",
       without_browser([&] { fs::create_symlink("bin/helper.exe", source_ / "Zelvon.exe"); }),
       SystemError(ELOOP)},
      {"Zelvon.exe a link out",
       without_browser([&] { fs::create_symlink("/bin/true", source_ / "Zelvon.exe"); }),
       ArchiveErrc::kUnsafePath},
  };
  for (const auto& [name, package, cause] : cases) {
    SCOPED_TRACE(name);
    StepError failure;
    EXPECT_FALSE(zip::Extract(Bytes(package), destination_, failure, nullptr, {}));
    EXPECT_EQ(failure.code, ZipError(zip_errc::kExtractionFailed));
    EXPECT_EQ(failure.cause, cause);
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination_)));
    EXPECT_FALSE(fs::exists(work_ / "browser.exe"));
  }
}

// Without a destination nothing is written anywhere: a system error, no package file.
TEST_F(ArchiveTest, EmptyDestinationFailsBeforeWriting) {
  MakeSourceTree();
  const auto package = Bytes(ReadFile(Pack("p.7z", "")));
  const fs::path temporary = root_ / "tmp";
  fs::create_directories(temporary);
  setenv("TMPDIR", temporary.c_str(), 1);
  struct RestoreTemporary {
    ~RestoreTemporary() { unsetenv("TMPDIR"); }
  } restore;
  StepError failure;
  EXPECT_FALSE(zip::Extract(package, fs::path(), failure, nullptr, {}));
  EXPECT_EQ(failure.code, std::error_code(ENOENT, std::system_category()));
  EXPECT_TRUE(fs::is_empty(temporary));
}

// A destination whose last component has an extension (a dot after its first character, a
// trailing dot too) fails with 1 before anything is extracted.
TEST_F(ArchiveTest, DestinationWithAnExtensionFails) {
  MakeSourceTree();
  const auto package = Bytes(ReadFile(Pack("p.7z", "")));
  for (const char* name : {"unpacked.browser", "unpacked.", "a.b/"}) {
    SCOPED_TRACE(name);
    const fs::path destination = work_ / name;
    StepError failure;
    EXPECT_FALSE(zip::Extract(package, destination, failure, nullptr, {}));
    EXPECT_EQ(failure.code, ZipError(zip_errc::kExtractionFailed));
    fs::remove_all(destination);  // the console tool may have written its executables there
    EXPECT_FALSE(zip::ExtractArchiveFile(root_ / "p.7z", destination, nullptr, nullptr));
    EXPECT_FALSE(fs::exists(destination));
  }
  // A leading dot is no extension.
  StepError failure;
  EXPECT_TRUE(zip::Extract(package, work_ / ".hidden", failure, nullptr, {}));
}

// A package file that cannot be written fails with 2; the cause is the write's errno.
TEST_F(ArchiveTest, UnwritablePackageFileFailsWithTwo) {
  fs::create_directories(work_ / "browser.exe");  // a folder where the file must go
  StepError failure;
  EXPECT_FALSE(zip::Extract(Bytes("anything"), destination_, failure, nullptr, {}));
  EXPECT_EQ(failure.code, ZipError(zip_errc::kWriteArchiveFailed));
  EXPECT_EQ(failure.cause, SystemError(EISDIR));
}

// Progress: one total (the archive's size behind any stub), then done counts that only rise
// and end at it. The file is several times what the decoding thread may read ahead (about
// 6 MiB), so that there are reports between the first and the last however far ahead it runs.
TEST_F(ArchiveTest, ProgressRisesToTheTotal) {
  MakeSourceTree();
  WriteFile(source_ / "big.bin", RandomBytes(24 << 20, 4));
  const std::string archive = ReadFile(Pack("p.7z", "-mx1"));
  const auto package = Bytes(ReadFile("/bin/true") + archive);
  RecordingProgress progress;
  StepError failure;
  ASSERT_TRUE(zip::Extract(package, destination_, failure, &progress, {}));
  ASSERT_EQ(progress.totals.size(), 1u);
  EXPECT_EQ(progress.totals[0], archive.size());
  ASSERT_GE(progress.currents.size(), 3u);
  EXPECT_TRUE(std::is_sorted(progress.currents.begin(), progress.currents.end()));
  EXPECT_LT(progress.currents[progress.currents.size() - 2], archive.size());
  EXPECT_EQ(progress.currents.back(), archive.size());
}

// A stop ends the extraction before its next block: zip::Extract returns false with the error
// untouched, the package file stays for the work folder's clean-up, and no file is left partly
// written. Stopped before the start, nothing is written and no total is shown; stopped at the
// first report, the file being written is dropped and none after it is begun.
TEST_F(ArchiveTest, StopEndsTheExtractionEarly) {
  MakeSourceTree();
  WriteFile(source_ / "data" / "a.bin", RandomBytes(3 << 20, 3));
  WriteFile(source_ / "data" / "b.bin", RandomBytes(3 << 20, 4));
  const auto package = Bytes(ReadFile(Pack("p.7z", "-mx0")));
  for (const bool before_start : {true, false}) {
    SCOPED_TRACE(before_start ? "before the start" : "at the first report");
    fs::remove_all(destination_);
    std::stop_source stop;
    if (before_start)
      stop.request_stop();
    RecordingProgress progress;
    progress.stop_on_current = &stop;
    StepError failure(std::make_error_code(std::errc::interrupted));
    EXPECT_FALSE(zip::Extract(package, destination_, failure, &progress, stop.get_token()));
    EXPECT_EQ(failure.code, std::make_error_code(std::errc::interrupted));
    EXPECT_EQ(progress.totals.size(), before_start ? 0u : 1u);
    EXPECT_TRUE(fs::exists(work_ / "browser.exe"));
    EXPECT_FALSE(fs::exists(destination_ / "data" / "a.bin"));
    EXPECT_FALSE(fs::exists(destination_ / "data" / "b.bin"));
    EXPECT_FALSE(AnyTemporaryLeft(destination_));
    if (before_start) {
      EXPECT_TRUE(Snapshot(destination_).empty());
    }
  }
}

// Entries that would write outside the destination are refused one by one: "..", absolute
// paths, links pointing out, and files stored beneath such a link. The reader goes on with the
// rest, but the package as a whole fails with 1 and nothing is written outside.
TEST_F(ArchiveTest, EntriesCannotLeaveTheDestination) {
  const fs::path evil = root_ / "evil";
  const fs::path outside = root_ / "outside";
  fs::create_directories(evil / "dd");
  fs::create_directories(outside);
  WriteFile(evil / "a", "pwned");
  WriteFile(evil / "good.txt", "good");
  WriteFile(evil / "dd" / "x", "through the link");
  fs::copy_file("/bin/true", evil / "Zelvon.exe");
  fs::create_symlink(outside, evil / "d");
  fs::create_symlink("../../outside", evil / "up");
  fs::create_symlink(".", evil / "self");
  fs::create_symlink("self/..", evil / "climb");
  const fs::path archive = root_ / "evil.7z";
  WriteFile(evil / "b", "absolute");
  ASSERT_EQ(Shell("cd " + Quote(evil) + " && bsdtar --format 7zip -cf " + Quote(archive) +
                  " -P -s ',^a$,../a,' -s ',^b$," + (root_ / "abs").string() +
                  ",' -s ',^dd/x$,d/x,' Zelvon.exe good.txt a b d up self climb dd/x"),
            0);
  platform::archive::ExtractRequest request;
  request.archive = archive;
  request.destination = destination_;
  const platform::archive::ExtractReport report = platform::archive::ExtractSevenZip(request);
  EXPECT_TRUE(report.read_whole);
  EXPECT_EQ(report.item_failures.size(), 5u);  // a, b, d, up, climb
  EXPECT_EQ(ReadFile(destination_ / "good.txt"), "good");
  EXPECT_FALSE(fs::is_symlink(destination_ / "d"));  // "d/x" then made a real folder "d"
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination_ / "up")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination_ / "climb")));
  EXPECT_TRUE(fs::is_symlink(destination_ / "self"));

  StepError failure;
  EXPECT_FALSE(zip::Extract(Bytes(ReadFile(archive)), destination_, failure, nullptr, {}));
  EXPECT_EQ(failure.code, ZipError(zip_errc::kExtractionFailed));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(work_ / "a"));
  EXPECT_FALSE(fs::exists(root_ / "abs"));
}

// The console tool is written as 7z.exe with its run bits beside the package and extracts the
// package's executables (one folder deep, by the Part's wildcard) into the destination's root;
// it runs detached and leaves no zombie behind.
TEST_F(ArchiveTest, ConsoleToolRunsDetached) {
  MakeSourceTree();
  const fs::path package = Pack("p.7z", "");
  ASSERT_TRUE(zip::LaunchExternalExtractor(package, destination_));
  EXPECT_EQ(access((work_ / "7z.exe").c_str(), X_OK), 0);
  const fs::path written = destination_ / "helper.exe";
  const std::string expected = ReadFile(source_ / "bin" / "helper.exe");
  // Bounded wait for the tool's output; not a timing assertion. The tool only gets time nobody
  // else wants (its own test checks that), which a busy machine may not leave it for minutes:
  // here it gets an ordinary share.
  bool ordinary = false;
  for (int i = 0; i < 3000 && (ReadFile(written) != expected || SomeProcessRuns(work_ / "7z.exe"));
       ++i) {
    if (const pid_t tool = ProcessRunning(work_ / "7z.exe"); tool != 0 && !ordinary) {
      const sched_param none{};
      ordinary = sched_setscheduler(tool, SCHED_OTHER, &none) == 0 &&
                 setpriority(PRIO_PROCESS, static_cast<id_t>(tool), 0) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(written), expected);
  EXPECT_FALSE(SomeProcessRuns(work_ / "7z.exe"));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child of ours, so no zombie either
}

// The console tool only gets time nobody else wants: it runs under SCHED_IDLE, at nice 19 and
// in the idle I/O class. A package that is a pipe nobody writes to holds it at its start.
TEST_F(ArchiveTest, ConsoleToolRunsAtIdlePriority) {
  const fs::path package = root_ / "held.7z";
  ASSERT_EQ(mkfifo(package.c_str(), 0600), 0);
  ASSERT_TRUE(zip::LaunchExternalExtractor(package, destination_));
  const pid_t tool = ProcessRunning(work_ / "7z.exe");
  ASSERT_NE(tool, 0);
  const int policy = sched_getscheduler(tool);
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tool));
  const long io = syscall(SYS_ioprio_get, 1 /* the process */, tool);
  // An empty package ends the tool.
  const int writer = open(package.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0)
    close(writer);
  for (int i = 0; i < 3000 && SomeProcessRuns(work_ / "7z.exe"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (SomeProcessRuns(work_ / "7z.exe"))
    kill(tool, SIGKILL);
  EXPECT_EQ(policy, SCHED_IDLE);
  EXPECT_EQ(nice, 19);
  EXPECT_EQ(io >> 13, 3);  // the idle class
}

// Whatever the console tool leaves in the destination is settled before zip::Extract returns:
// a half-written executable is replaced by the complete one, a flattened copy of a nested
// executable is removed, the package's own link named like an executable stays, and the tool
// no longer runs.
TEST_F(ArchiveTest, ConsoleToolOutputIsSettled) {
  MakeSourceTree();
  fs::create_symlink("Zelvon.exe", source_ / "start.exe");  // the package's own, kept
  const auto package = Bytes(ReadFile(Pack("p.7z", "")));
  WriteFile(destination_ / "Zelvon.exe", "half");
  WriteFile(destination_ / "helper.exe", "flattened");
  StepError failure;
  ASSERT_TRUE(zip::Extract(package, destination_, failure, nullptr, {}));
  EXPECT_EQ(Snapshot(destination_), Snapshot(source_));
  EXPECT_EQ(fs::read_symlink(destination_ / "start.exe"), "Zelvon.exe");
  EXPECT_FALSE(SomeProcessRuns(work_ / "7z.exe"));
}

}  // namespace
}  // namespace archive_test
