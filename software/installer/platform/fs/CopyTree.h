#pragma once

#include <filesystem>
#include <system_error>

namespace platform::fs {

// Copies the folder `source` to `target`, which must not exist yet: folders, regular files
// (their bytes and permission bits) and links (as links). Nothing is followed: a `source` that
// is a link fails with ELOOP, and every entry is opened relative to its folder with O_NOFOLLOW.
// Other kinds of entry fail with ENOTSUP. A tree of any depth is copied with a bounded number
// of folders open. Errors are the system's own (a full disk is ENOSPC);
// on failure what was copied so far stays for the caller to remove.
[[nodiscard]] bool CopyTree(const std::filesystem::path& source,
                            const std::filesystem::path& target,
                            std::error_code& ec);

}  // namespace platform::fs
