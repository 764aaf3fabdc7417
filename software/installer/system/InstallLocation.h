#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// Where the browser lives: per user, no administrator rights.

// $XDG_DATA_HOME/Zelvon Software/Zelnav, computed anew on every call; never checked.
std::filesystem::path GetBrowserInstallDir();
// The install folder joined with "Zelvon.exe".
std::filesystem::path GetBrowserExePath();
// Whether the browser executable exists; any error while testing counts as "no".
bool BrowserExeExists();
// The same test, telling a missing executable (false, `error` untouched) from a test that
// failed itself (false, `error` = its errno in the system category: a loop of links, a name
// too long, a folder on the way that cannot be searched).
bool BrowserExeExists(std::error_code& error);
