#pragma once

#include <filesystem>
#include <system_error>

// The engine's per-process work folder: the temporary folder \ "zelnav_<ms since 1970>". The
// name is fixed on first use and kept for the run; a new name is made only when the folder has
// disappeared. The process holds a lock on the folder's ".lock" file while it uses the folder,
// so the folder of a run that was killed can be told from a live one. Safe from any thread.

// The work folder, made (with its parents) when missing; an empty path with `ec` set when the
// temporary folder cannot be had or the folder cannot be made.
std::filesystem::path GetWorkFolder(std::error_code& ec);

// Makes `path` a folder private to this user (0700), or accepts it when it already is one: a
// real folder, not a link, owned by us and writable by nobody else. Anything else at that path
// fails with EEXIST, since another user could swap the files we are about to run.
bool CreatePrivateFolder(const std::filesystem::path& path, std::error_code& ec);

// Deletes the work folder with everything in it; every error is ignored.
void RemoveWorkFolder();

// Removes the work folders in the temporary folder that runs of ours left behind when they were
// killed: our own real "zelnav_*" folders whose lock no live process holds. Links, other users'
// folders and this process's folder are passed over. The number removed; errors are ignored.
int RemoveAbandonedWorkFolders();

// Forgets the name, so that the next GetWorkFolder makes a new one.
void ResetWorkFolderForTesting();
