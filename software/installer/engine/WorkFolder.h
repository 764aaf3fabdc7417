#pragma once

#include <filesystem>
#include <system_error>

// The engine's per-process work folder: the temporary folder \ "zelnav_<ms since 1970>". The
// name is fixed on first use and kept for the run; a new name is made only when the folder has
// disappeared. Safe from any thread.

// The work folder, made (with its parents) when missing; an empty path with `ec` set when the
// temporary folder cannot be had or the folder cannot be made.
std::filesystem::path GetWorkFolder(std::error_code& ec);

// Deletes the work folder with everything in it; every error is ignored.
void RemoveWorkFolder();

// Forgets the name, so that the next GetWorkFolder makes a new one.
void ResetWorkFolderForTesting();
