#pragma once

#include <filesystem>

// The desktop's well-known folders (XDG), as the installer places files in them.
namespace platform::fs {

// XDG user dir DESKTOP from user-dirs.dirs, else ~/Desktop.
std::filesystem::path DesktopDir();
// $XDG_DATA_HOME, default ~/.local/share: the user's program files and applications.
std::filesystem::path UserDataDir();
// $XDG_CONFIG_HOME, default ~/.config: roaming application data.
std::filesystem::path UserConfigDir();
// $TMPDIR when it names a folder by an absolute path, else /tmp.
std::filesystem::path TempDir();

}  // namespace platform::fs
