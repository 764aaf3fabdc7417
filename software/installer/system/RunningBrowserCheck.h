#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Before an interactive install replaces the install folder, no browser may run from it.

// One running process: its executable's file name and its id.
struct ProcessEntry {
  std::string exe_file;  // base name of the running executable; empty when it cannot be read
  std::uint32_t pid = 0;
};
using ProcessList = std::vector<ProcessEntry>;

// All running processes, in the kernel's order; empty when they cannot be listed.
ProcessList ListProcesses();

// Whether the process runs the executable "Zelvon.exe" (letter case included) from the
// browser's install folder. A process whose executable cannot be read does not match.
bool IsInstalledBrowserProcess(const ProcessEntry& entry);

// Kills (SIGKILL) every process of `processes` that is still an installed browser when it is
// opened; ones that are gone or may not be signalled are skipped. Does not wait for them.
void TerminateInstalledBrowsers(const ProcessList& processes);

// One event's parameters, ascending by key.
using RunningBrowserEventParams = std::map<std::string, std::string>;

// What the check asks of the user and tells the analytics collector, filled by the caller (the
// installer: its message box and analytics events).
struct RunningBrowserCheckHooks {
  // Shows the question; true when the user chose to end the browser.
  std::function<bool()> confirm_termination;
  // Sends one analytics event.
  std::function<void(std::string_view action, const RunningBrowserEventParams& params)> send_event;
};

// True when the install may go on: no browser runs from the install folder, or the user
// confirmed and every browser process of a fresh snapshot was killed. False when the user
// declined (any answer but the confirm button). Asks at most once and only when a browser runs,
// sending "installer-dialog-show" and then "installer-dialog-confirm" or
// "installer-dialog-cancel", each with type=runs-on-background.
bool RunningBrowserCheck(const RunningBrowserCheckHooks& hooks);
