#pragma once

#include <string>
#include <system_error>

#include "platform/fs/PrivateFiles.h"

// The single-instance guard that stands for the mutex "Zelvon installer": one per user
// (effective uid), whatever the environment says, in a place no other account can hold.
//
// It is two things, held together: a listening unix stream socket in the abstract namespace,
// named after the mutex and the uid, and an flock on a lock file in a folder only this user can
// write (the user's runtime folder /run/user/<uid>, else the home folder from the password
// database). The kernel frees both when the process ends, however it ends, and both are closed
// on exec, so nothing the installer starts keeps them. Either one held by a run of ours stops a
// second run: the socket does not depend on which folders exist, the lock file cannot be
// squatted or have its connection queue filled by another account. When the socket's name is
// held by another account, the lock file alone guards; when no private folder exists either,
// the install goes ahead unguarded rather than be blocked for good by another account.
// The socket's name without its leading NUL: "Zelvon installer/<uid>".
std::string SingleInstanceName();

// The guard's lock file; empty when no private folder is found.
std::string SingleInstanceLockPath();

// What a run holds while it goes on: each part when it could be had. Released when destroyed.
struct SingleInstanceGuard {
  platform::fs::UniqueFd socket;
  platform::fs::UniqueFd lock_file;
  explicit operator bool() const { return socket.valid() || lock_file.valid(); }
};

// Takes the guard. True when this run may go on: `held` then keeps the guard until it is
// destroyed (it may be empty when no guard could be had, see above). False with `error`
// EEXIST ("windows") when another installer of this user holds it, or with the error of a
// socket that cannot be made at all.
[[nodiscard]] bool TakeSingleInstanceLock(SingleInstanceGuard& held, std::error_code& error);
