#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs/UniqueFd.h"

// One running instance per user (effective uid), whatever the environment says, in a place no
// other account can hold.
//
// The guard is two things, held together: a listening unix stream socket in the abstract
// namespace, named "<name>/<uid>", and an flock on a lock file in a folder only this user can
// write (the user's runtime folder /run/user/<uid>, else the home folder from the password
// database). The kernel frees both when the process ends, however it ends, and both are closed
// on exec, so nothing the process starts keeps them. Either one held by another instance of
// this user stops a second: the socket does not depend on which folders exist, the lock file
// cannot be squatted or have its connection queue filled by another account. When the
// socket's name is held by another account, the lock file alone guards; when no private folder
// exists either, the caller goes ahead unguarded rather than be blocked for good by another
// account.
namespace platform::proc {

// What an instance holds while it runs: each part when it could be had. Released when
// destroyed.
struct InstanceGuard {
  fs::UniqueFd socket;
  fs::UniqueFd lock_file;
  explicit operator bool() const { return socket.valid() || lock_file.valid(); }
};

// The socket's name without its leading NUL: "<name>/<uid>".
std::string InstanceSocketName(std::string_view name);

// The lock file `file_name` in this user's private folder; empty when there is none.
std::string InstanceLockPath(std::string_view file_name);

// Takes the guard named `name`, with its lock file `lock_file_name`. True when this instance
// may go on: `held` then keeps the guard until it is destroyed (it may be empty, see above).
// False with EEXIST when another instance of this user holds it, or with the errno of a socket
// that cannot be made at all.
[[nodiscard]] bool TakeInstanceGuard(std::string_view name,
                                     std::string_view lock_file_name,
                                     InstanceGuard& held,
                                     std::error_code& error);

}  // namespace platform::proc
