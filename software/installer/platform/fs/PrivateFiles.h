#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/fs/UniqueFd.h"

// Files and folders that only this user may touch, made so that another account sharing a
// folder (the usual sticky /tmp) cannot plant a link, swap a file or hold a name in our way.
// Every function fails with an error code instead of following a link it did not make.
namespace platform::fs {

// True when `path` (not followed) is a real folder owned by this user that nobody else may
// write to: the test for a folder we are about to put files in.
[[nodiscard]] bool IsPrivateFolder(const std::filesystem::path& path);

// Makes `path` a folder private to this user (0700), or accepts an existing real folder owned
// by us, narrowing its permissions to 0700. A link, another user's folder or anything else at
// that path fails with EEXIST. The parent must exist.
[[nodiscard]] bool MakePrivateFolder(const std::filesystem::path& path, std::error_code& ec);

// Whether every existing folder from `top` down to `bottom` (which lies within it) is one that
// no other account can change: a real folder (below `top` a link fails with ELOOP, anything
// else with ENOTDIR; `top` itself may be reached through a link), owned by this user or root
// and writable by no one else (group write only for the user's own private group); any other
// fails with EPERM. Folders that do not exist yet end the walk: whoever makes them chooses
// their modes. A `bottom` outside `top` fails with EINVAL.
[[nodiscard]] bool CheckSecureFolders(const std::filesystem::path& top,
                                      const std::filesystem::path& bottom,
                                      std::error_code& ec);

// Makes the missing folders of `path`, each new one with `mode` (existing ones are left as they
// are); a non-folder in the way fails with ENOTDIR.
[[nodiscard]] bool MakeFolders(const std::filesystem::path& path, mode_t mode, std::error_code& ec);

// Creates a new folder in `parent` named `prefix` followed by six random characters, 0700, in
// one step (mkdtemp): nobody can have made it ahead of us or predict it. Empty with `ec` set
// when it cannot be made.
[[nodiscard]] std::filesystem::path MakeUniquePrivateFolder(const std::filesystem::path& parent,
                                                            std::string_view prefix,
                                                            std::error_code& ec);

// Opens (creating it 0600, never through a link) `path` and takes an exclusive flock on it
// without waiting. The descriptor holds the lock and is closed on exec. Fails with
// EWOULDBLOCK when another open file description holds the lock.
[[nodiscard]] UniqueFd TryLockFile(const std::filesystem::path& path, std::error_code& ec);

// Writes `bytes` to `path` as a whole: a new file in the same folder (O_EXCL, `mode`) that is
// written, synced and renamed over `path`. A reader sees the old file or the new one, never a
// part; a link at `path` is replaced, never written through. On failure nothing is left.
[[nodiscard]] bool WriteFileAtomically(const std::filesystem::path& path,
                                       std::span<const std::byte> bytes,
                                       mode_t mode,
                                       std::error_code& ec);
[[nodiscard]] bool WriteFileAtomically(const std::filesystem::path& path,
                                       std::string_view text,
                                       mode_t mode,
                                       std::error_code& ec);

// Writes all of `bytes` to `fd`, retrying on EINTR and short writes.
[[nodiscard]] bool WriteAll(int fd, std::span<const std::byte> bytes, std::error_code& ec);

}  // namespace platform::fs
