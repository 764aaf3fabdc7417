#include "engine/Extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "engine/WorkFolder.h"
#include "engine/ZipCategory.h"
#include "platform/archive/SevenZip.h"
#include "platform/fs/PrivateFiles.h"
#include "platform/fs/RemoveTree.h"
#include "platform/proc/Processes.h"
#include "platform/proc/Spawn.h"
#include "platform/proc/Startable.h"
#include "resources/Resources.h"

namespace zip {
namespace {

namespace fs = std::filesystem;
using platform::archive::ExtractReport;
using platform::proc::ProcessHandle;

constexpr char kPackageFileName[] = "browser.exe";
constexpr char kToolFileName[] = "7z.exe";
constexpr char kBrowserFileName[] = "Zelvon.exe";
constexpr int kToolResourceId = 141;
// How long a console tool that is still running gets to end after it has been killed.
constexpr std::chrono::milliseconds kToolKillLimit{5000};

std::atomic<ConsoleToolMode> tool_mode{ConsoleToolMode::kIdle};

bool IsExeName(std::string_view name) {
  if (name.size() < 4)
    return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".exe";
}

// While the package arrives, the large stream is decoded further ahead of the writing: its
// decoding goes on while the small streams the converter needs with it are still coming.
constexpr std::size_t kBlocksAheadWhileArriving = 24;

// A dot after the first character of the last component, a trailing dot included.
bool HasExtension(const fs::path& destination) {
  fs::path path = destination;
  if (path.filename().empty())
    path = path.parent_path();
  const std::string name = path.filename().string();
  return name.size() > 1 && name.find('.', 1) != std::string::npos;
}

bool Succeeded(const ExtractReport& report) {
  const auto& s = report.stats;
  return report.read_whole && report.item_failures.empty() && s.archives > 0 &&
         (s.files > 0 || s.folders > 0) && s.packed_size > 0 && s.unpacked_size > 0;
}

std::error_code Errno(int value) {
  return {value, std::system_category()};
}

// Writes `bytes` as a new file at `path`: whatever is there is unlinked first, and the file is
// created exclusively, never through a link, so nothing another process placed is written into.
// The errno of the step that failed (system category), or none.
std::error_code WritePackageFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    return Errno(errno);
  platform::fs::UniqueFd fd(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return Errno(errno);
  std::error_code ec;
  if (!platform::fs::WriteAll(fd.get(), std::as_bytes(bytes), ec))
    return ec ? ec : Errno(EIO);
  return close(fd.Release()) == 0 ? std::error_code() : Errno(errno);
}

// Why the tree does not hold the browser (a regular file with its run bit, not a folder and
// not a link, that this machine can start): ENOENT, EISDIR, ELOOP, EACCES, lstat's errno or
// CheckStartable's (ENOEXEC, a missing interpreter's ENOENT); none when it does.
std::error_code MissingBrowser(const fs::path& destination) {
  struct stat info {};
  if (lstat((destination / kBrowserFileName).c_str(), &info) != 0)
    return Errno(errno);
  if (S_ISDIR(info.st_mode))
    return Errno(EISDIR);
  if (S_ISLNK(info.st_mode))
    return Errno(ELOOP);
  if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
    return Errno(EACCES);
  // A browser this machine cannot start must not replace one it can.
  return platform::proc::CheckStartable(destination / kBrowserFileName);
}

bool HoldsBrowser(const fs::path& destination) {
  return !MissingBrowser(destination);
}

// The native cause of an extraction that did not succeed: what stopped the reader, else the
// first item that failed, else why the tree holds no browser.
std::error_code ExtractionCause(const ExtractReport& report, const fs::path& destination) {
  if (!report.read_whole)
    return report.cause ? report.cause : Errno(EINVAL);  // refused before the reader ran
  if (!report.item_failures.empty())
    return report.item_failures.front().cause;
  const std::error_code browser = MissingBrowser(destination);
  return browser ? browser : Errno(ENOENT);
}

// Starts the console tool on the package. `tied`: as our own child that dies with the
// extraction's thread (a killed installer included) and that the caller reaps; else detached.
std::optional<ProcessHandle> StartExternalExtractor(const fs::path& package_file,
                                                    const fs::path& destination,
                                                    bool tied,
                                                    bool& started) {
  started = false;
  const ConsoleToolMode mode = tool_mode.load();
  if (mode == ConsoleToolMode::kNone)
    return std::nullopt;
  const std::span<const std::uint8_t> tool_bytes = resources::Find("EXE", kToolResourceId);
  if (tool_bytes.empty())
    return std::nullopt;
  std::error_code ec;
  const fs::path folder = GetArchiveFolder(destination, ec);
  if (ec)
    return std::nullopt;
  // Written aside and renamed: a running copy from an earlier run keeps its file and the new one
  // is never seen half written.
  const fs::path tool = folder / kToolFileName;
  if (!platform::fs::WriteFileAtomically(tool, std::as_bytes(tool_bytes), 0755, ec))
    return std::nullopt;
  const std::vector<std::string> argv = {tool.string(),
                                         "e",
                                         fs::absolute(package_file).string(),
                                         "-o" + fs::absolute(destination).string(),
                                         "**/*.exe",
                                         "-y"};
  platform::proc::SpawnOptions options;
  options.null_stdio = true;  // the tool's window is hidden: its console output goes nowhere
  // It duplicates part of the extraction beside it: it gets only time nobody else wants.
  options.idle_priority = mode == ConsoleToolMode::kIdle;
  options.die_with_parent = tied;
  pid_t pid = 0;
  if (tied ? platform::proc::SpawnChild(argv, options, &pid)
           : platform::proc::SpawnDetached(argv, options, &pid))
    return std::nullopt;
  started = true;
  // Pin the process, then make sure the id still names our tool (it may have ended already). A
  // child's id stays ours until it is reaped.
  std::error_code open_error;
  std::optional<ProcessHandle> handle = ProcessHandle::Open(pid, open_error);
  if (tied)
    return handle;
  std::error_code path_error;
  const auto running = platform::proc::ExecutablePath(pid, path_error);
  if (!handle || !running || *running != fs::weakly_canonical(tool, path_error))
    return std::nullopt;
  return handle;
}

ExtractReport RunExtraction(const fs::path& package_file,
                            const fs::path& destination,
                            SizeCallback total,
                            SizeCallback completed,
                            bool hold_executables,
                            std::stop_token stop) {
  ExtractReport report;
  if (!fs::is_regular_file(package_file) || HasExtension(destination))
    return report;
  ProgressCallback callback(std::move(total), std::move(completed));
  platform::archive::ExtractRequest request;
  request.archive = package_file;
  request.destination = destination;
  request.on_total = [&callback](std::uint64_t value) { callback.SetTotal(value); };
  request.on_completed = [&callback](std::uint64_t value) { callback.SetCompleted(&value); };
  if (hold_executables)
    request.hold_back = IsExeName;
  request.stop = std::move(stop);
  return platform::archive::ExtractSevenZip(request);
}

// The console tool writes every executable of the package, without its folders, into the
// destination's root, and may still be writing when the compiled-in extraction ends. Once it
// has ended, our complete copies of the root's executables (files and links alike) replace
// whatever it left, and names it wrote that the archive's root does not hold (or whose item
// failed) are removed. After a stop the entries not yet met are unknown, so every executable in
// the root that is not one of our copies goes: the tool may have left it half written. The
// rename's errno when one of our copies could not be put in place (the tree then misses a
// file), else none.
std::error_code SettleToolOutput(std::optional<ProcessHandle>& tool,
                                 bool tool_started,
                                 const fs::path& destination,
                                 const ExtractReport& report,
                                 bool stopped) {
  if (tool && !tool->WaitForExit(std::chrono::milliseconds(0))) {
    // At idle priority a killed tool only ends once a processor is free; where the system lets
    // us, it ends at once. Its id is still its own: it has not ended.
    platform::proc::RestoreNormalPriority(tool->pid());
    if (!tool->Kill())
      tool->WaitForExit(kToolKillLimit);
  }
  // Our child: reaped once it has ended (a tool that outlived the kill limit is left to the
  // end of the process).
  if (tool && tool->WaitForExit(std::chrono::milliseconds(0)))
    (void)waitpid(tool->pid(), nullptr, WNOHANG);
  std::set<fs::path> kept;
  std::error_code complete;
  for (const auto& held : report.held) {
    if (rename(held.temporary.c_str(), held.final_path.c_str()) == 0) {
      kept.insert(held.final_path);
    } else {
      if (!complete)
        complete = Errno(errno);
      unlink(held.temporary.c_str());
    }
  }
  if (!tool_started)
    return complete;
  if (stopped) {
    std::error_code ec;
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      struct stat info {};
      if (IsExeName(path.filename().string()) && kept.count(path) == 0 &&
          lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        unlink(path.c_str());
      }
    }
    return complete;
  }
  for (const auto& entry : report.entries) {
    const std::string name = fs::path(entry.path).filename().string();
    if (!entry.is_file || !IsExeName(name) || name == "." || name == "..")
      continue;
    const fs::path written = destination / name;
    struct stat info {};
    if (kept.count(written) == 0 && lstat(written.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
      unlink(written.c_str());
  }
  return complete;
}

// The sizes the reader announces, as progress: the total (unless the stop is requested) and the
// bytes taken in. Both empty without an indicator.
std::pair<SizeCallback, SizeCallback> ProgressCallbacks(ProgressIndicator* progress,
                                                        std::stop_token stop) {
  if (progress == nullptr)
    return {};
  return {[progress, stop](std::uint64_t value) {
            if (!stop.stop_requested())
              progress->SetTotal(value);
          },
          [progress](std::uint64_t value) { progress->SetCurrent(value); }};
}

// Hands the tree on once the reader and the console tool are done (`unsettled`: the tool's
// output could not be settled): only a tree read whole that holds the browser. Otherwise sets
// `error` and removes the tree. The package file goes either way.
bool HandOn(const std::error_code& unsettled,
            const ExtractReport& report,
            const fs::path& destination,
            const fs::path& package_file,
            StepError& error) {
  bool extracted = true;
  if (unsettled || !Succeeded(report) || !HoldsBrowser(destination)) {
    // A tree with an item missing or without its browser is never handed on, nor left for a
    // later extraction into the same folder to mix with.
    error = {ZipError(zip_errc::kExtractionFailed),
             unsettled ? unsettled : ExtractionCause(report, destination)};
    extracted = false;
    std::error_code ignored;
    (void)platform::fs::RemoveTree(destination, ignored);
  }
  unlink(package_file.c_str());  // may fail while the tool still reads it; ignored
  return extracted;
}

}  // namespace

fs::path GetArchiveFolder(const fs::path& destination, std::error_code& ec) {
  if (destination.string().find("zelnav_") != std::string::npos) {
    fs::path path = destination;
    if (path.filename().empty())
      path = path.parent_path();
    return path.parent_path();
  }
  fs::path folder = GetWorkFolder(ec);
  if (folder.empty() && !ec)
    ec = Errno(ENOENT);
  return ec ? fs::path() : folder;
}

bool LaunchExternalExtractor(const fs::path& package_file, const fs::path& destination) {
  bool started = false;
  StartExternalExtractor(package_file, destination, /*tied=*/false, started);
  return started;
}

bool ExtractArchiveFile(const fs::path& package_file,
                        const fs::path& destination,
                        SizeCallback total,
                        SizeCallback completed) {
  return Succeeded(
      RunExtraction(package_file, destination, std::move(total), std::move(completed), false, {}));
}

bool Extract(std::span<const std::uint8_t> package,
             const fs::path& destination,
             StepError& error,
             ProgressIndicator* progress,
             std::stop_token stop) {
  if (destination.empty()) {
    error = Errno(ENOENT);
    return false;
  }
  std::error_code folder_error;
  const fs::path folder = GetArchiveFolder(destination, folder_error);
  if (folder_error) {
    error = NoFolderFailure(folder_error);
    return false;
  }
  const fs::path package_file = folder / kPackageFileName;
  if (const std::error_code cause = WritePackageFile(package_file, package)) {
    error = {ZipError(zip_errc::kWriteArchiveFailed), cause};
    return false;
  }

  bool tool_started = false;
  std::optional<ProcessHandle> tool;
  if (!stop.stop_requested()) {
    tool = StartExternalExtractor(package_file, destination, /*tied=*/true, tool_started);
  }

  auto [total, completed] = ProgressCallbacks(progress, stop);
  const ExtractReport report = RunExtraction(package_file, destination, std::move(total),
                                             std::move(completed), tool_started, stop);
  const std::error_code unsettled =
      SettleToolOutput(tool, tool_started, destination, report, stop.stop_requested());
  if (stop.stop_requested())
    return false;
  return HandOn(unsettled, report, destination, package_file, error);
}

ArrivingOutcome ExtractArriving(ArrivingPackage& package,
                                std::uint64_t base,
                                std::uint64_t size,
                                const fs::path& destination,
                                StepError& error,
                                ProgressIndicator* progress,
                                std::stop_token stop) {
  std::error_code folder_error;
  const fs::path folder =
      destination.empty() ? fs::path() : GetArchiveFolder(destination, folder_error);
  if (folder.empty() || folder_error)
    return ArrivingOutcome::kRedo;  // Extract meets and reports it
  const fs::path package_file = folder / kPackageFileName;
  const bool kept_beside = package.KeepWith([package_file](std::span<const std::uint8_t> whole) {
    return WritePackageFile(package_file, whole);
  });

  platform::archive::ExtractRequest request;
  request.destination = destination;
  std::tie(request.on_total, request.on_completed) = ProgressCallbacks(progress, stop);
  // The console tool comes once the package is whole, and writes the root's executables too.
  request.hold_back = IsExeName;
  request.stop = stop;
  request.blocks_ahead = kBlocksAheadWhileArriving;
  ArrivingPackage::Reader source(package, /*wait=*/true, stop);
  const ExtractReport report = platform::archive::ExtractSevenZipFrom(request, source, base, size);

  const std::optional<std::span<const std::uint8_t>> whole = package.WaitForWhole(stop);
  std::error_code ignored;  // a tree that cannot be removed is the work folder's to go with
  if (!whole || stop.stop_requested()) {
    if (!stop.stop_requested())
      (void)platform::fs::RemoveTree(destination, ignored);
    return ArrivingOutcome::kNoPackage;
  }
  if (!package.Intact() || !Succeeded(report)) {
    (void)platform::fs::RemoveTree(destination, ignored);
    return ArrivingOutcome::kRedo;
  }
  const std::error_code unwritten =
      kept_beside ? package.Kept() : WritePackageFile(package_file, *whole);
  if (unwritten) {
    error = {ZipError(zip_errc::kWriteArchiveFailed), unwritten};
    (void)platform::fs::RemoveTree(destination, ignored);
    return ArrivingOutcome::kDone;
  }
  // The console tool runs on every package unpacked, once it is whole and checked; our own
  // extraction is done by then, so its output is settled at once.
  bool tool_started = false;
  std::optional<ProcessHandle> tool =
      StartExternalExtractor(package_file, destination, /*tied=*/true, tool_started);
  const std::error_code unsettled =
      SettleToolOutput(tool, tool_started, destination, report, /*stopped=*/false);
  HandOn(unsettled, report, destination, package_file, error);
  return ArrivingOutcome::kDone;
}

StepError NoFolderFailure(std::error_code cause) {
  return {ZipError(zip_errc::kWriteArchiveFailed), cause};
}

void SetConsoleToolModeForTesting(ConsoleToolMode mode) {
  tool_mode = mode;
}

}  // namespace zip
