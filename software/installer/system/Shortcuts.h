#pragma once

#include <filesystem>
#include <string>

// The browser's shortcuts: freedesktop desktop entries ("Zelvon.desktop").

inline constexpr char kBrowserShortcutName[] = "Zelvon.desktop";
inline constexpr char kShortcutComment[] = "Prohlížeč Zelvon";
// The window class the browser's windows carry, so the dock groups them under the shortcut.
inline constexpr char kBrowserWindowClass[] = "Zelvon";

// The types a browser's entry offers to open, so that it can be chosen as the default browser
// and other programs can hand it links. "about" and "unknown" are what desktop tools set along
// with the default browser; an entry without them is rewritten by those tools.
inline constexpr char kBrowserMimeTypes[] =
    "text/html;application/xhtml+xml;x-scheme-handler/http;x-scheme-handler/https;"
    "x-scheme-handler/about;x-scheme-handler/unknown;";

struct DesktopEntry {
  std::string name;
  std::filesystem::path exec;
  bool takes_urls = false;   // the desktop hands the program a list of URLs ("%U")
  std::string comment;       // empty: none
  std::string icon;          // an icon name or a file path; empty: none
  std::string window_class;  // empty: none
  std::string mime_types;    // ';'-terminated list; empty: none
  bool startup_notify = false;
};

// The file's text: a launchable application entry.
std::string FormatDesktopEntry(const DesktopEntry& entry);

// Quotes one Exec argument as the desktop-entry rules want it (before the value escapes): '%'
// doubled, reserved characters inside double quotes with '"', '`', '$' and '\' escaped.
std::string QuoteExecArgument(const std::string& argument);

// The Exec command that starts `program`: its path as it stands when that needs no quoting;
// otherwise "env -C <folder> ./<name>", which runs it from its own folder, as the installer
// does. Tools that read the program word literally (the default-browser setting: a blank ends
// the word) and desktops that refuse a program word still holding the doubled "%%" then see
// "env", which every desktop has.
std::string FormatExecLine(const std::filesystem::path& program);

// Writes `entry` to `file` in one step (a temporary file renamed over it, never through a link
// at `file`) and marks it launchable. False when it could not be written.
bool WriteDesktopEntry(const std::filesystem::path& file, const DesktopEntry& entry);

// The browser's entry: its executable taking URLs, the types of kBrowserMimeTypes, startup
// notification, its icon (BrowserIconForEntry), the comment "Prohlížeč Zelvon" and the window
// class "Zelvon". Written into `path` as "Zelvon.desktop" when `path` is an existing folder, else
// to `path` itself. True when it was written.
bool CreateBrowserShortcut(const std::filesystem::path& path);

// Removes the browser's entries from the desktop folder and the applications menu. An entry
// that is not there is no failure; false when one could not be removed.
bool RemoveStartShortcuts();
