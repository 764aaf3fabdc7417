#pragma once

#include <filesystem>
#include <system_error>

// Replaces the install folder with the freshly unpacked browser. The old install is swapped
// out, never deleted first: the install folder always holds either the old or the new browser,
// and a failure leaves the old one in place. When `unpacked` lies on another file system it is
// copied into a staging folder beside the install folder first, then swapped in; `unpacked`
// itself then stays where it is. The install folder's parent is created when missing (one
// level only). Errors: (2, "windows") when `unpacked` is missing, else system-category errors
// of the test, copy or rename.
bool MoveIntoInstallFolder(const std::filesystem::path& unpacked,
                           const std::filesystem::path& install, std::error_code& ec);

namespace placement_testing {
// Takes the path without the atomic exchange (aside, in, remove), as on a file system that
// lacks it.
void SetExchangeUnavailableForTesting(bool unavailable);
// Makes the next move of the new folder into the install folder fail with `error` (0: off).
void FailNextMoveInForTesting(int error);
}  // namespace placement_testing
