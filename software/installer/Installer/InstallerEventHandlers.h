#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <system_error>

#include "engine/InstallState.h"

namespace platform::ui {
class TopLevelWindow;
}

// The interactive install's reactions to the engine: the install trace and its spans, the
// analytics events of the download and the install, the status line on extraction, the retry
// policy and the error boxes, and the end message to the main dialog. Both handlers run on the
// worker thread that met the change or the error; they reach the UI only through the loop
// (synchronous calls that a closing UI answers at once, and one posted command).
namespace installerEventHandlers {

// The "window message" the handlers post to the dialog (as OnCommand) when the install has
// finished or failed.
inline constexpr int kInstallEnded = 0x8001;

// Set by the dialog when it closes; silences both handlers for good.
extern std::atomic<bool> installerClosing;

// A bridge whose callbacks call OnStateChanged and OnInstallError with `mode` and `dialog`.
NotificationBridge CreateNotificationBridge(InstallerMode mode,
                                            platform::ui::TopLevelWindow* dialog);

void OnStateChanged(InstallerMode mode,
                    platform::ui::TopLevelWindow* dialog,
                    InstallState old_state,
                    InstallState new_state);
// True asks the engine to try again.
bool OnInstallError(platform::ui::TopLevelWindow* dialog, const StepError& error);
// Shows the box for `error`'s category and returns whether the download is to be tried again.
bool ShowErrorDialog(const StepError& error, platform::ui::TopLevelWindow* dialog);

// Which screen the dialog shows, found by its controls (control_ids): the status line on the
// install screen, the back button on the licence, the licence link on the first.
enum class ScreenKind { kNone, kInitial, kLicense, kInstall };
ScreenKind FindScreenKind(platform::ui::TopLevelWindow* dialog);

// Replaces the pause between background retries (a plain sleep); empty restores it.
void SetRetryPauseForTesting(std::function<void(std::chrono::milliseconds)> pause);
// Returns the process-wide handler state to its start (no trace, no spans, count 0, not
// closing). Tests only.
void ResetForTesting();

}  // namespace installerEventHandlers
