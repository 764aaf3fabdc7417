#pragma once

#include <filesystem>
#include <system_error>

// Replaces the install folder with the freshly unpacked browser. The old install is swapped
// out, never deleted first: the install folder always holds either the old or the new browser,
// and a failure leaves the old one in place. When `unpacked` lies on another file system it is
// copied into a staging folder beside the install folder first, then swapped in; `unpacked`
// itself then stays where it is; the copy never follows a link. The missing folders above the
// install folder are made (a missing data home 0700, the others 0755), once CheckInstallPath
// has accepted the folders that exist. Errors: those of CheckInstallPath, (2, "windows") when
// `unpacked` is missing, ELOOP when it is a link, else system-category errors of the test, the
// folders, the copy or the rename (a full disk is ENOSPC).
bool MoveIntoInstallFolder(const std::filesystem::path& unpacked,
                           const std::filesystem::path& install,
                           std::error_code& ec);

// Whether the folders from the data home (or, for an install folder outside it, from its parent)
// down to `install` are ones no other account can change (platform::fs::CheckSecureFolders):
// otherwise another account could swap the install folder under us. Fails with EPERM (another
// owner, writable by others), ELOOP (a link below the data home) or ENOTDIR, system category.
bool CheckInstallPath(const std::filesystem::path& install, std::error_code& ec);

// Repairs what a run that was killed during placement left beside `install`: when the install
// folder is missing and an old install it had moved aside is there, that one is moved back;
// its other side folders (old installs, staging copies) are removed. Side folders of live
// processes are left alone. Returns how many side folders were dealt with; errors are ignored.
// MoveIntoInstallFolder does this first; an installer also does it when it starts, so that a
// browser is back even when the new install does not get as far.
int RecoverInterruptedPlacement(const std::filesystem::path& install);

namespace placement_testing {
// Takes the path without the atomic exchange (aside, in, remove), as on a file system that
// lacks it.
void SetExchangeUnavailableForTesting(bool unavailable);
// Makes the next move of the new folder into the install folder fail with `error` (0: off).
void FailNextMoveInForTesting(int error);
// Calls `hook` after the old install was moved aside and before the new one is moved in
// (nullptr: off).
void SetBetweenMovesHookForTesting(void (*hook)());
}  // namespace placement_testing
