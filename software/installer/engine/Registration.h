#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <vector>

// Registration of the installed browser: it is started, the earlier generation's pin is
// removed, the new one is pinned and the shortcuts are written, each on its own thread.

// The forwarded browser arguments: what follows "--zelnav-args=" in the first of the
// installer's own arguments (after the program) that begins with it; empty when none does.
std::string GetForwardedBrowserArgs();
std::string ForwardedBrowserArgsFrom(const std::vector<std::string>& arguments);

// The browser's argument text: the forwarded arguments, then " --set-partner-id=<id>" and
// " --set-campaign-id=<id>" for the identifiers that are not empty.
std::string BuildBrowserArguments();
std::string ComposeBrowserArguments(const std::string& forwarded,
                                    const std::string& partner_id,
                                    const std::string& campaign_id);

// Puts the package's icons into the user's icon theme, then writes the browser's shortcut to
// the desktop folder (when it exists) and to the applications menu folder
// ($XDG_DATA_HOME/applications, created when missing). Results are not reported.
void CreateStartShortcuts();

// The four tasks; tests put their own in.
struct RegistrationTasks {
  std::function<bool(const std::string& arguments, std::error_code& ec)> launch;
  std::function<bool(std::error_code& ec)> unpin;
  std::function<bool(std::error_code& ec)> pin;
  std::function<void()> shortcuts;
};

// LaunchInstalledBrowser, UnpinLegacyBrowser, PinBrowserToTaskbar, CreateStartShortcuts.
RegistrationTasks DefaultRegistrationTasks();

// Runs the four tasks at once, each on its own thread (a thread that cannot be made runs its
// task on the calling thread), and waits for all. `ec` receives the first non-zero error in the
// order launch, unpin, pin. True when there is none.
bool RegisterBrowserWith(const RegistrationTasks& tasks,
                         const std::string& arguments,
                         std::error_code& ec);
// The same with the default tasks and BuildBrowserArguments.
bool RegisterBrowser(std::error_code& ec);
