#pragma once

#include <filesystem>
#include <string>

// The browser's icon in the user's icon theme ($XDG_DATA_HOME/icons/hicolor), so that the
// desktop takes the size it needs. The package brings its pictures at the top of the install
// folder as "Zelvon.png" and "Zelvon-<anything>.png"; each square PNG of a size the theme has
// folders for (16 to 512 pixels) becomes hicolor/<N>x<N>/apps/zelvon.png.

inline constexpr char kBrowserIconName[] = "zelvon";

// The theme's folder: $XDG_DATA_HOME/icons/hicolor.
std::filesystem::path IconThemeDir();

// Puts the package's icons into the theme, each file written whole, and takes out the sizes
// the package no longer brings. Returns the number of sizes the theme now holds.
int InstallBrowserIcons();

// Takes the browser's icon out of every size; false when one could not be removed.
bool RemoveBrowserIcons();

// What an entry's Icon= names: kBrowserIconName when the theme holds the browser's icon, else
// the package's "Zelvon.png" when the install folder has one, else nothing (empty).
std::string BrowserIconForEntry();
