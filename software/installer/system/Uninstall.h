#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Uninstall mode: the browser's own uninstaller does the work; the installer waits for it.

// The install folder joined with "Uninstall Zelvon.exe".
std::filesystem::path GetUninstallerPath();

// The uninstaller's argument vector: its own path, then "/currentuser", then "/S" when silent.
std::vector<std::string> BuildUninstallerArguments(const std::filesystem::path& uninstaller,
                                                   bool silent);

// Runs the uninstaller from the install folder (in the installer's environment and current
// folder) and blocks until it and every process it started have ended; no time limit.
// True when it ran and its whole process tree has ended. False, with nothing started, when
// there is no uninstaller or its existence cannot be determined; false also when it cannot be
// started or the wait fails. Its exit code is not read. Reaps every child of the calling
// process while it waits: the uninstall mode has no other children.
bool RunUninstaller(bool silent);

// After an uninstall: when the browser's executable is gone (not when the user kept it, or its
// absence cannot be told), takes out what the installer put on the desktop for it: the entries
// on the desktop and in the menu, the icons in the user's theme and the browser's place in the
// user's default applications. True when there was nothing to take out or all of it went.
bool RemoveBrowserIntegration();
