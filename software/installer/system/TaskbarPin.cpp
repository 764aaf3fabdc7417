#include "system/TaskbarPin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/UserDirs.h"
#include "platform/shell/Favorites.h"
#include "system/PinnerCategory.h"
#include "system/Shortcuts.h"
#include "system/WindowsCategory.h"

namespace fs = std::filesystem;

fs::path GetLegacyBrowserPath() {
  return platform::fs::UserConfigDir() / "Zelvon Browser" / "Zelvon.exe";
}

bool ModifyTaskbarPin(const fs::path& shortcut, bool unpin, std::error_code& error) {
  struct stat info {};
  if (lstat(shortcut.c_str(), &info) != 0) {
    error = WindowsError(ENOENT);  // the shortcut stands for no item, whatever the cause
    return false;
  }
  using platform::shell::FavoriteChange;
  switch (platform::shell::SetFavorite(shortcut.filename().string(), !unpin)) {
    case FavoriteChange::kNoSchema:
      error = PinnerError(2);
      break;
    case FavoriteChange::kFailed:
      error = PinnerError(unpin ? 4 : 3);
      break;
    case FavoriteChange::kUnchanged:
    case FavoriteChange::kChanged:
      break;
  }
  return !error;
}

bool PinBrowserToTaskbar(std::error_code& error) {
  const fs::path shortcut = platform::fs::TempDir() / kBrowserShortcutName;
  if (!CreateBrowserShortcut(shortcut)) {
    error = PinnerError(5);
    return false;
  }
  const bool pinned = ModifyTaskbarPin(shortcut, false, error);
  unlink(shortcut.c_str());  // a temporary shortcut left behind is no failure of the pin
  return pinned;
}

bool UnpinLegacyBrowser(std::error_code& error) {
  const fs::path shortcut = platform::fs::TempDir() / kLegacyShortcutName;
  DesktopEntry entry;
  entry.name = "Zelvon";
  entry.exec = GetLegacyBrowserPath();
  if (!WriteDesktopEntry(shortcut, entry)) {
    error = PinnerError(5);
    return false;
  }
  const bool unpinned = ModifyTaskbarPin(shortcut, true, error);
  unlink(shortcut.c_str());  // as above
  return unpinned;
}
