#pragma once

#include <system_error>

// Run under sudo or pkexec, the installer works for the person who asked, not for root.
namespace platform::proc {

// When the process runs as root on behalf of a user (SUDO_UID, else PKEXEC_UID, naming an
// account other than root), becomes that user for good: supplementary groups, gid, then uid,
// real, effective and saved alike, checked, and root cannot be regained. The environment then
// follows the user's passwd entry: HOME, USER, LOGNAME and SHELL from it; root's XDG folders
// (data, configuration, cache, state) are dropped so their defaults under that home apply; the
// runtime folder and session bus are the user's own (/run/user/<uid>) when they exist and belong
// to them; XAUTHORITY and TMPDIR stay only when the user may use them; the sudo and pkexec
// variables go. The display and locale variables stay.
// Call it first, on the main thread, before anything is written. Returns no error when there
// is nothing to do; an error (system category) when the switch could not be made whole: the
// caller must then stop.
std::error_code BecomeInvokingUser();

}  // namespace platform::proc
