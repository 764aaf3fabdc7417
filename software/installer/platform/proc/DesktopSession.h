#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/proc/Spawn.h"

// Who the desktop user is when the installer runs as root, and the environment a program
// started for that user gets.
namespace platform::proc {

// Whether DISPLAY or WAYLAND_DISPLAY names a graphical session.
bool HasGraphicalSession();

// Whether DISPLAY names a display on another host ("localhost:10.0", "host:0"): a forwarded
// display, which no local account can be trusted to own.
bool IsRemoteDisplay(const std::string& display);

// The account a program started for the desktop should run as. Not root: the caller itself.
// Root: the invoking user (SUDO_UID, then PKEXEC_UID), else the owner of the local graphical
// session this display belongs to as logind records it (root's own files under
// /run/systemd/sessions); never an owner read from a file any account can make (the display
// sockets), never for a remote display. nullopt when no account can be trusted.
std::optional<UserIdentity> DesktopUser();

// The passwd entry of `uid`; nullopt when there is none.
std::optional<UserIdentity> IdentityOf(uid_t uid);

// The environment of a program started as `user` by root ("NAME=value" entries): HOME, USER,
// LOGNAME, SHELL and a plain PATH from passwd; the display (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY
// only when that file is the user's), the user's runtime folder and session bus when they exist
// and belong to the user, and the locale and desktop names. Nothing else of root's environment.
std::vector<std::string> EnvironmentFor(const UserIdentity& user);

}  // namespace platform::proc
