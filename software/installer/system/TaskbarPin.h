#pragma once

#include <filesystem>
#include <system_error>

// Pinning the browser to the desktop's dock. The dock's pinned items are the running desktop's
// favourites, desktop-file ids (platform/shell/Favorites.h: GNOME's, Cinnamon's or KDE
// Plasma's); a shortcut stands for the id that is its file name. Failures are "taskbar pinner"
// codes (system/PinnerCategory.h): 2 nothing to pin to (no favourites schema, no Plasma shell
// or task manager), 3 pinning failed, 4 unpinning failed, 5 the temporary shortcut could not
// be written.

inline constexpr char kLegacyShortcutName[] = "Zelvon-nwjs.desktop";

// The earlier browser generation's executable: $XDG_CONFIG_HOME/Zelvon Browser/Zelvon.exe.
std::filesystem::path GetLegacyBrowserPath();

// Pins (`unpin` false) or unpins the item `shortcut` stands for; an item already in the wanted
// state is left alone. A shortcut that cannot be looked up (missing, or any other error) is
// (2, "windows"). Returns true when `error` (0 on entry) is still 0.
bool ModifyTaskbarPin(const std::filesystem::path& shortcut, bool unpin, std::error_code& error);

// Writes the browser's shortcut into a new private folder of the temporary folder, pins it and
// removes both.
bool PinBrowserToTaskbar(std::error_code& error);

// Writes a shortcut to the legacy browser ("Zelvon-nwjs.desktop") into a new private folder of
// the temporary folder, unpins it and removes both. The legacy browser need not exist.
bool UnpinLegacyBrowser(std::error_code& error);
