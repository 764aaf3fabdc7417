#pragma once

#include <string>
#include <system_error>

#include "platform/proc/InstanceGuard.h"

// The single-instance guard that stands for the mutex "Zelvon installer": one installer per
// user, held as platform/proc/InstanceGuard.h describes, with the lock file
// ".Zelvon installer.lock".

// The socket's name without its leading NUL: "Zelvon installer/<uid>".
std::string SingleInstanceName();

// The guard's lock file; empty when no private folder is found.
std::string SingleInstanceLockPath();

using SingleInstanceGuard = platform::proc::InstanceGuard;

// Takes the guard. True when this run may go on: `held` then keeps the guard until it is
// destroyed (it may be empty when no guard could be had). False with `error` EEXIST
// ("windows") when another installer of this user holds it, or with the error ("windows") of a
// socket that cannot be made at all.
[[nodiscard]] bool TakeSingleInstanceLock(SingleInstanceGuard& held, std::error_code& error);
