#pragma once

#include <filesystem>
#include <system_error>

// The engine's per-process work folder: the temporary folder \ "zelnav_<ms since 1970>". The
// name is fixed on first use and kept for the run; a new name is made only when the folder has
// disappeared. Safe from any thread.

// The work folder, made (with its parents) when missing; an empty path with `ec` set when the
// temporary folder cannot be had or the folder cannot be made.
std::filesystem::path GetWorkFolder(std::error_code& ec);

// Makes `path` a folder private to this user (0700), or accepts it when it already is one: a
// real folder, not a link, owned by us and writable by nobody else. Anything else at that path
// fails with EEXIST, since another user could swap the files we are about to run.
bool CreatePrivateFolder(const std::filesystem::path& path, std::error_code& ec);

// Deletes the work folder with everything in it; every error is ignored.
void RemoveWorkFolder();

// Forgets the name, so that the next GetWorkFolder makes a new one.
void ResetWorkFolderForTesting();
