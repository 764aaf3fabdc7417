#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/Favorites.h"

// KDE Plasma's pinned launchers, changed while Plasma runs: a script (platform/shell/
// PlasmaScript.h) sent to org.kde.PlasmaShell.evaluateScript of "org.kde.plasmashell" on the
// session bus, over a private connection that is closed again. Each call is one script, so
// checking and changing a list is one step inside Plasma. Connection and call together take at
// most the time-out (5 s); a shell that does not answer in time is a failure, never a hang.
// No session bus, no shell on it (it is never started for us) or no task manager on any panel
// is kNoSchema: there is nothing to pin to. The callers serialise the calls.
namespace platform::shell::plasma {

FavoriteChange SetLauncher(const std::string& id, bool present);

// The desktop-file ids of every task manager's launchers, each once; nullopt when there is
// nothing to read (as above) or the shell failed.
std::optional<std::vector<std::string>> ReadLaunchers();

namespace testing {
void SetTimeoutForTesting(std::chrono::milliseconds timeout);
}  // namespace testing

}  // namespace platform::shell::plasma
