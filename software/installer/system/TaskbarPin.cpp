#include "system/TaskbarPin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/fs/PrivateFiles.h"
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

namespace {

// Pins or unpins through a shortcut `name` (its file name is the item's id) that `write` puts
// into a new folder of the temporary folder, made 0700 in one step: another account can
// neither hold the name nor swap the file. File and folder go afterwards, whatever happened;
// a shortcut left behind is no failure.
bool ThroughTemporaryShortcut(const char* name,
                              const std::function<bool(const fs::path&)>& write,
                              bool unpin,
                              std::error_code& error) {
  std::error_code ec;
  const fs::path folder =
      platform::fs::MakeUniquePrivateFolder(platform::fs::TempDir(), "zelvon-pin-", ec);
  if (folder.empty()) {
    error = PinnerError(5);
    return false;
  }
  const fs::path shortcut = folder / name;
  bool done = false;
  if (write(shortcut)) {
    done = ModifyTaskbarPin(shortcut, unpin, error);
  } else {
    error = PinnerError(5);
  }
  unlink(shortcut.c_str());
  rmdir(folder.c_str());
  return done;
}

}  // namespace

bool PinBrowserToTaskbar(std::error_code& error) {
  return ThroughTemporaryShortcut(kBrowserShortcutName, CreateBrowserShortcut, false, error);
}

bool UnpinLegacyBrowser(std::error_code& error) {
  const auto write = [](const fs::path& shortcut) {
    DesktopEntry entry;
    entry.name = "Zelvon";
    entry.exec = GetLegacyBrowserPath();
    return WriteDesktopEntry(shortcut, entry);
  };
  return ThroughTemporaryShortcut(kLegacyShortcutName, write, true, error);
}
