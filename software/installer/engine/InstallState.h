#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <system_error>

#include "engine/StepError.h"

// The install states. The numbers are part of the contract: `waiting_to_finish` (3) lies
// between `extracting` and `moving`, and the engine's retry rule compares values (a failed
// step below 3 may start the download again).
enum class InstallState : std::uint32_t {
  idle = 0,               // nothing started; also set, unnotified, before a download retry
  downloading = 1,        // Install is downloading the package
  extracting = 2,         // Finish is extracting the package
  waiting_to_finish = 3,  // the package is in memory; Finish has not started
  moving = 4,             // Finish is moving the unpacked browser into the install folder
  registering = 5,        // Finish is registering the browser
  finished = 6,           // the install is complete
  failed = 7,             // an error occurred and was not retried
};

std::string_view InstallStateName(InstallState state);

// How the installer obtains the browser; named in the install trace ("online install").
enum class InstallerMode { online = 0, offline = 1, local_data = 2 };

// "online", "offline", "local_data".
std::string_view InstallerModeName(InstallerMode mode);

// The engine's two callbacks, copied by the engine when it is constructed; each may be empty.
// Both run on the worker thread that met the change or the error, and the engine waits for
// them.
struct NotificationBridge {
  // After every notified change of state, with the old and the new state; the new state is
  // already stored.
  std::function<void(InstallState old_state, InstallState new_state)> onStateChanged;
  // For every error of the download, extraction and move steps, with its cause where one is
  // known; true asks to try again.
  std::function<bool(const StepError& error)> onError;
};
