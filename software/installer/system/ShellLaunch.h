#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// Starting programs as the desktop user.

// Starts `application` with `arguments` (one command-line text, split as the browser splits its
// own; the path is passed as it stands) as the desktop user: detached, in the application's
// folder, never elevated. When the installer runs as root the child becomes the desktop user of
// platform/proc/DesktopSession.h (ESRCH when there is none it can trust). Without a graphical
// session, or when the start fails, returns false with `error` in the "windows" category.
bool LaunchAsShellUser(const std::filesystem::path& application,
                       const std::string& arguments,
                       std::error_code& error);

// LaunchAsShellUser on the installed browser; false without touching `error` when the browser
// is not installed, false with the test's error when the existence test itself fails.
bool LaunchInstalledBrowser(const std::string& arguments, std::error_code& error);
