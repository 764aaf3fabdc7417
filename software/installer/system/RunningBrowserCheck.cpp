#include "system/RunningBrowserCheck.h"

#include <filesystem>
#include <system_error>

#include "platform/proc/Processes.h"
#include "system/InstallLocation.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBrowserExeName = "Zelvon.exe";

// The kernel reports an executable by its resolved path, so the install folder counts both as
// written and with its symbolic links resolved (a home folder behind a link, for one).
bool IsInstallFolder(const fs::path& folder) {
  const fs::path install_dir = GetBrowserInstallDir();
  if (folder == install_dir)
    return true;
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(install_dir, error);
  return !error && folder == resolved;
}

void SendCheckEvent(const RunningBrowserCheckHooks& hooks, std::string_view action) {
  if (hooks.send_event)
    hooks.send_event(action, {{"type", "runs-on-background"}});
}

}  // namespace

ProcessList ListProcesses() {
  ProcessList processes;
  const auto pids = platform::proc::ListProcessIds();
  if (!pids)
    return processes;
  processes.reserve(pids->size());
  for (const pid_t pid : *pids) {
    std::error_code error;
    const auto image = platform::proc::ExecutablePath(pid, error);
    // Other users' processes and kernel threads have no readable executable: listed unnamed.
    processes.push_back(
        {image ? image->filename().string() : std::string(), static_cast<std::uint32_t>(pid)});
  }
  return processes;
}

bool IsInstalledBrowserProcess(const ProcessEntry& entry) {
  if (entry.exe_file != kBrowserExeName)
    return false;
  std::error_code error;
  const auto image = platform::proc::ExecutablePath(static_cast<pid_t>(entry.pid), error);
  if (!image)
    return false;
  return image->filename() == kBrowserExeName && IsInstallFolder(image->parent_path());
}

void TerminateInstalledBrowsers(const ProcessList& processes) {
  for (const ProcessEntry& entry : processes) {
    if (entry.exe_file != kBrowserExeName)
      continue;
    std::error_code error;
    // Pinned first, checked second: the id cannot be reused for another program in between.
    const auto process = platform::proc::ProcessHandle::Open(static_cast<pid_t>(entry.pid), error);
    if (!process || !IsInstalledBrowserProcess(entry))
      continue;
    // A process that may not be signalled is left running, without a message.
    (void)process->Kill();
  }
}

bool RunningBrowserCheck(const RunningBrowserCheckHooks& hooks) {
  bool running = false;
  for (const ProcessEntry& entry : ListProcesses()) {
    if (IsInstalledBrowserProcess(entry)) {
      running = true;
      break;
    }
  }
  if (!running)
    return true;

  SendCheckEvent(hooks, "installer-dialog-show");
  const bool confirmed = hooks.confirm_termination && hooks.confirm_termination();
  if (!confirmed) {
    SendCheckEvent(hooks, "installer-dialog-cancel");
    return false;
  }
  SendCheckEvent(hooks, "installer-dialog-confirm");
  // A fresh snapshot: browsers started while the question was open are ended too.
  TerminateInstalledBrowsers(ListProcesses());
  return true;
}
