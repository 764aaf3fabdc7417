#pragma once

#include <cstdint>
#include <functional>
#include <system_error>

// The install states. The numbers are part of the contract: `waiting_to_finish` (3) lies
// between `extracting` and `moving`, and the engine's retry rule compares values (a failed
// step below 3 may start the download again).
enum class InstallState : std::uint32_t {
  idle = 0,               // nothing started; also set, unnotified, before a download retry
  downloading = 1,
  extracting = 2,
  waiting_to_finish = 3,  // the package is in memory; Finish has not started
  moving = 4,
  registering = 5,
  finished = 6,
  failed = 7,
};

// How the installer obtains the browser; named in the install trace ("online install").
enum class InstallerMode { online = 0, offline = 1, local_data = 2 };

// The engine's two callbacks, copied by the engine when it is constructed. Both run on the
// worker thread that met the change or the error.
struct NotificationBridge {
  // After every notified change of state, with the old and the new state.
  std::function<void(InstallState old_state, InstallState new_state)> onStateChanged;
  // For every error of the download, extraction and move steps; true asks to try again.
  std::function<bool(std::error_code error)> onError;
};
