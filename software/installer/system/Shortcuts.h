#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The browser's shortcuts: freedesktop desktop entries ("Zelvon.desktop").

inline constexpr char kBrowserShortcutName[] = "Zelvon.desktop";
inline constexpr char kShortcutComment[] = "Prohlížeč Zelvon";
// The window class the browser's windows carry, so the dock groups them under the shortcut.
inline constexpr char kBrowserWindowClass[] = "Zelvon";

struct DesktopEntry {
  std::string name;
  std::filesystem::path exec;
  std::string comment;  // empty: none
  std::optional<std::filesystem::path> icon;
  std::string window_class;  // empty: none
};

// The file's text: a launchable application entry.
std::string FormatDesktopEntry(const DesktopEntry& entry);

// Quotes one Exec argument as the desktop-entry rules want it (before the value escapes): '%'
// doubled, reserved characters inside double quotes with '"', '`', '$' and '\' escaped.
std::string QuoteExecArgument(const std::string& argument);

// The Exec command that starts `program`: its quoted path, or, when a folder on the path holds
// '%', "env -C <folder> ./<name>" (a desktop refuses an entry whose program word still carries
// the doubled "%%"; a '%' in the file name itself is left as the quoted path).
std::string FormatExecLine(const std::filesystem::path& program);

// Writes `entry` to `file` in one step (a temporary file renamed over it, never through a link
// at `file`) and marks it launchable. False when it could not be written.
bool WriteDesktopEntry(const std::filesystem::path& file, const DesktopEntry& entry);

// The browser's entry: its executable, its icon if the install folder holds one, the comment
// "Prohlížeč Zelvon" and the window class "Zelvon". Written into `path` as "Zelvon.desktop"
// when `path` is an existing folder, else to `path` itself. True when it was written.
bool CreateBrowserShortcut(const std::filesystem::path& path);

// The browser's icon in the install folder, when the package brought one.
std::optional<std::filesystem::path> FindBrowserIcon();
