#pragma once

#include <filesystem>
#include <system_error>

// The engine's per-process work folder: a new folder in the temporary folder named "zelnav_",
// the milliseconds since 1970, "-" and six random characters, made 0700 in one step, so that
// no other account sharing the temporary folder can have made it ahead of us or guess it. The
// name is kept for the run while the folder is still ours and private; otherwise a new one is
// made. There is no fixed fallback name. The process holds a lock on the folder's ".lock" file
// while it uses the folder, so the folder of a run that was killed can be told from a live one.
// Safe from any thread.

// The work folder, made when missing; an empty path with `ec` set (system category) when the
// temporary folder cannot be had or no private folder can be made in it.
[[nodiscard]] std::filesystem::path GetWorkFolder(std::error_code& ec);

// Deletes the work folder with everything in it; every error is ignored.
void RemoveWorkFolder();

// Removes the work folders in the temporary folder that runs of ours left behind when they were
// killed: our own private "zelnav_*" folders whose lock no live process holds. Links, other
// users' folders and this process's folder are passed over. The number removed; errors are
// ignored.
int RemoveAbandonedWorkFolders();

// Forgets the name, so that the next GetWorkFolder makes a new one.
void ResetWorkFolderForTesting();
