#pragma once

#include <string>
#include <system_error>

#include "platform/fs/PrivateFiles.h"

// The single-instance guard that stands for the mutex "Zelvon installer": one per user
// (effective uid), whatever the environment says, in a place no other account can hold.
//
// It is a listening unix stream socket in the abstract namespace, named after the mutex and
// the uid. The kernel frees the name when the process ends, however it ends, and the socket is
// closed on exec, so nothing the installer starts keeps it. When the name is taken, the holder's
// credentials tell ours from an account squatting on it; a squatted name gives way to a lock
// file in a folder only this user can write (the user's runtime folder /run/user/<uid>, else
// the home folder from the password database), and when even that cannot be had the install
// goes ahead unguarded rather than be blocked for good by another account.

// The socket's name without its leading NUL: "Zelvon installer/<uid>".
std::string SingleInstanceName();

// The lock file used while the name is squatted; empty when no private folder is found.
std::string SingleInstanceLockPath();

// Takes the guard. True when this run may go on: `held` then keeps the guard until it is
// destroyed (it may be empty when no guard could be had, see above). False with `error`
// EEXIST ("windows") when another installer of this user holds it, or with the error of a
// socket that cannot be made at all.
[[nodiscard]] bool TakeSingleInstanceLock(platform::fs::UniqueFd& held, std::error_code& error);
