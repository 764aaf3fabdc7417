#pragma once

#include <filesystem>
#include <system_error>

namespace platform::fs {

// Removes `path` and, when it is a folder, everything below it, as far as it can: nothing is
// followed (a link is removed, never what it points at), a folder that stands in the way
// (read-only, or not searchable) is made writable by its owner first, and the walk keeps a
// bounded number of folders open whatever the depth. It does not cross into another file
// system (a mount below `path` stays, with EXDEV). A missing `path` is no error. Goes on past
// failures and returns false with the first one's errno (system category).
[[nodiscard]] bool RemoveTree(const std::filesystem::path& path, std::error_code& ec);

}  // namespace platform::fs
