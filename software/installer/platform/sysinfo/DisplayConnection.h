#pragma once

#include <chrono>

struct _XDisplay;  // Xlib's Display

// Connections to the X server. XOpenDisplay waits without limit for the server's answer to
// the connection set-up: a display that accepts and never answers (a forwarded display whose
// far end is gone, a wedged server) would hold the caller for ever. Every connection of the
// installer goes through here instead.
namespace platform::sysinfo {

// How long a server may take to accept a connection and answer its set-up.
inline constexpr std::chrono::milliseconds kDisplayDeadline{2000};

// XOpenDisplay(name), but only after a connection of our own to the same server has had an
// answer to its set-up within kDisplayDeadline; null at once when that failed. A display that
// did not answer is not tried again by this process (each try would cost the deadline). A name
// this cannot parse goes to XOpenDisplay as it is. Thread-safe.
_XDisplay* OpenDisplay(const char* name);

// The probe alone: false when `name` is a display that was reached but did not answer within
// `deadline` (or whose connection did not complete by then); true otherwise, also when nothing
// could be reached (XOpenDisplay then fails at once by itself).
bool DisplayAnswers(const char* name, std::chrono::milliseconds deadline);

}  // namespace platform::sysinfo
