#include "engine/Extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include "engine/WorkFolder.h"
#include "engine/ZipCategory.h"
#include "platform/archive/SevenZip.h"
#include "platform/proc/Processes.h"
#include "platform/proc/Spawn.h"
#include "resources/Resources.h"

namespace zip {
namespace {

namespace fs = std::filesystem;
using platform::archive::ExtractReport;
using platform::proc::ProcessHandle;

constexpr char kPackageFileName[] = "browser.exe";
constexpr char kToolFileName[] = "7z.exe";
constexpr int kToolResourceId = 141;
// How long a console tool that is still running gets to end after it has been killed.
constexpr std::chrono::milliseconds kToolKillLimit{5000};

bool IsExeName(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".exe";
}

// A dot after the first character of the last component, a trailing dot included.
bool HasExtension(const fs::path& destination) {
  fs::path path = destination;
  if (path.filename().empty()) path = path.parent_path();
  const std::string name = path.filename().string();
  return name.size() > 1 && name.find('.', 1) != std::string::npos;
}

bool Succeeded(const ExtractReport& report) {
  const auto& s = report.stats;
  return report.read_whole && s.archives > 0 && (s.files > 0 || s.folders > 0) &&
         s.packed_size > 0 && s.unpacked_size > 0;
}

// Writes `bytes` to `path` (never through a link there), creating or truncating it.
bool WriteWholeFile(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

// The tool is written under a temporary name and renamed, so a running copy from an earlier
// run keeps its file and the new one is never seen half written.
bool WriteTool(const fs::path& tool, std::span<const std::uint8_t> bytes) {
  const fs::path temporary = tool.string() + ".part-" + std::to_string(getpid());
  if (!WriteWholeFile(temporary, bytes, 0755) || chmod(temporary.c_str(), 0755) != 0 ||
      rename(temporary.c_str(), tool.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<ProcessHandle> StartExternalExtractor(const fs::path& package_file,
                                                    const fs::path& destination, bool& started) {
  started = false;
  const std::span<const std::uint8_t> tool_bytes = resources::Find("EXE", kToolResourceId);
  if (tool_bytes.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path folder = GetArchiveFolder(destination, ec);
  if (ec) return std::nullopt;
  const fs::path tool = folder / kToolFileName;
  if (!WriteTool(tool, tool_bytes)) return std::nullopt;
  const std::vector<std::string> argv = {tool.string(), "e", fs::absolute(package_file).string(),
                                         "-o" + fs::absolute(destination).string(), "**/*.exe",
                                         "-y"};
  platform::proc::SpawnOptions options;
  options.null_stdio = true;  // the tool's window is hidden: its console output goes nowhere
  pid_t pid = 0;
  if (platform::proc::SpawnDetached(argv, options, &pid)) return std::nullopt;
  started = true;
  // Pin the process, then make sure the id still names our tool (it may have ended already).
  std::error_code open_error;
  std::optional<ProcessHandle> handle = ProcessHandle::Open(pid, open_error);
  std::error_code path_error;
  const auto running = platform::proc::ExecutablePath(pid, path_error);
  if (!handle || !running || *running != fs::weakly_canonical(tool, path_error)) return std::nullopt;
  return handle;
}

ExtractReport RunExtraction(const fs::path& package_file, const fs::path& destination,
                            SizeCallback total, SizeCallback completed, bool hold_executables) {
  ExtractReport report;
  if (!fs::is_regular_file(package_file) || HasExtension(destination)) return report;
  ProgressCallback callback(std::move(total), std::move(completed));
  platform::archive::ExtractRequest request;
  request.archive = package_file;
  request.destination = destination;
  request.on_total = [&callback](std::uint64_t value) { callback.SetTotal(value); };
  request.on_completed = [&callback](std::uint64_t value) { callback.SetCompleted(&value); };
  if (hold_executables) request.hold_back = IsExeName;
  return platform::archive::ExtractSevenZip(request);
}

// The console tool writes every executable of the package, without its folders, into the
// destination's root, and may still be writing when the compiled-in extraction ends. Once it
// has ended, our complete copies replace whatever it left, and names it wrote that the
// archive's root does not hold (or whose item failed) are removed.
void SettleToolOutput(std::optional<ProcessHandle>& tool, bool tool_started,
                      const fs::path& destination, const ExtractReport& report) {
  if (tool && !tool->WaitForExit(std::chrono::milliseconds(0)) && !tool->Kill())
    tool->WaitForExit(kToolKillLimit);
  std::set<fs::path> kept;
  for (const auto& held : report.held) {
    if (rename(held.temporary.c_str(), held.final_path.c_str()) == 0) {
      kept.insert(held.final_path);
    } else {
      unlink(held.temporary.c_str());
    }
  }
  if (!tool_started) return;
  for (const auto& entry : report.entries) {
    const std::string name = fs::path(entry.path).filename().string();
    if (!entry.is_file || !IsExeName(name) || name == "." || name == "..") continue;
    const fs::path written = destination / name;
    struct stat info {};
    if (kept.count(written) == 0 && lstat(written.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
      unlink(written.c_str());
  }
}

}  // namespace

fs::path GetArchiveFolder(const fs::path& destination, std::error_code& ec) {
  if (destination.string().find("zelnav_") != std::string::npos) {
    fs::path path = destination;
    if (path.filename().empty()) path = path.parent_path();
    return path.parent_path();
  }
  fs::path folder = GetWorkFolder(ec);
  if (!ec && !folder.empty()) return folder;
  return fs::temp_directory_path(ec);
}

bool LaunchExternalExtractor(const fs::path& package_file, const fs::path& destination) {
  bool started = false;
  StartExternalExtractor(package_file, destination, started);
  return started;
}

bool ExtractArchiveFile(const fs::path& package_file, const fs::path& destination,
                        SizeCallback total, SizeCallback completed) {
  return Succeeded(
      RunExtraction(package_file, destination, std::move(total), std::move(completed), false));
}

bool Extract(std::span<const std::uint8_t> package, const fs::path& destination,
             std::error_code& ec, ProgressIndicator* progress, std::stop_token stop) {
  std::error_code folder_error;
  const fs::path folder = GetArchiveFolder(destination, folder_error);
  if (folder_error) {
    ec = folder_error;
    return false;
  }
  const fs::path package_file = folder / kPackageFileName;
  if (!WriteWholeFile(package_file, package, 0644)) {
    ec = ZipError(zip_errc::kWriteArchiveFailed);
    return false;
  }

  bool tool_started = false;
  std::optional<ProcessHandle> tool = StartExternalExtractor(package_file, destination,
                                                             tool_started);

  SizeCallback total;
  SizeCallback completed;
  if (progress != nullptr) {
    total = [progress, stop](std::uint64_t value) {
      if (!stop.stop_requested()) progress->SetTotal(value);
    };
    completed = [progress](std::uint64_t value) { progress->SetCurrent(value); };
  }
  const ExtractReport report =
      RunExtraction(package_file, destination, std::move(total), std::move(completed), tool_started);
  SettleToolOutput(tool, tool_started, destination, report);

  if (stop.stop_requested()) return false;
  if (!Succeeded(report)) ec = ZipError(zip_errc::kExtractionFailed);
  unlink(package_file.c_str());  // may fail while the tool still reads it; ignored
  return !ec;
}

}  // namespace zip
