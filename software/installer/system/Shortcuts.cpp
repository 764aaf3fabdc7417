#include "system/Shortcuts.h"

#include <unistd.h>

#include <cerrno>

#include "platform/fs/PrivateFiles.h"
#include "platform/fs/UserDirs.h"
#include "platform/shell/Favorites.h"
#include "system/BrowserIcons.h"
#include "system/InstallLocation.h"

namespace {

namespace fs = std::filesystem;

// Characters after which an Exec argument must be quoted.
constexpr char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";

// Escapes for a value of type string: backslash and control characters.
std::string EscapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string QuoteExecArgument(const std::string& argument) {
  std::string body;
  for (char c : argument) {
    if (c == '%') {
      body += "%%";
    } else if (c == '"' || c == '`' || c == '$' || c == '\\') {
      body += '\\';
      body += c;
    } else {
      body += c;
    }
  }
  if (!argument.empty() && argument.find_first_of(kReserved) == std::string::npos)
    return body;
  return "\"" + body + "\"";
}

std::string FormatExecLine(const fs::path& program) {
  const std::string quoted = QuoteExecArgument(program.string());
  if (quoted == program.string() || !program.has_parent_path())
    return quoted;
  // The program word is read as it stands by tools that do not follow the entry's quoting (a
  // blank ends it) nor its "%%" (a desktop refuses the entry): "env" starts the program from
  // its own folder instead, where both are ordinary quoted arguments.
  return "env -C " + QuoteExecArgument(program.parent_path().string()) + " " +
         QuoteExecArgument("./" + program.filename().string());
}

std::string FormatDesktopEntry(const DesktopEntry& entry) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + EscapeValue(entry.name) + "\n";
  if (!entry.comment.empty())
    text += "Comment=" + EscapeValue(entry.comment) + "\n";
  text +=
      "Exec=" + EscapeValue(FormatExecLine(entry.exec)) + (entry.takes_urls ? " %U" : "") + "\n";
  if (!entry.icon.empty())
    text += "Icon=" + EscapeValue(entry.icon) + "\n";
  text += "Terminal=false\nCategories=Network;WebBrowser;\n";
  if (!entry.mime_types.empty())
    text += "MimeType=" + EscapeValue(entry.mime_types) + "\n";
  if (entry.startup_notify)
    text += "StartupNotify=true\n";
  if (!entry.window_class.empty())
    text += "StartupWMClass=" + EscapeValue(entry.window_class) + "\n";
  return text;
}

bool WriteDesktopEntry(const fs::path& file, const DesktopEntry& entry) {
  std::error_code error;
  // Launchable, and a link at `file` is replaced instead of written through.
  if (!platform::fs::WriteFileAtomically(file, FormatDesktopEntry(entry), 0755, error))
    return false;
  platform::shell::MarkLaunchable(file);  // the trusted mark is optional; the run bits are set
  return true;
}

bool CreateBrowserShortcut(const fs::path& path) {
  std::error_code ec;
  const fs::path file = fs::is_directory(path, ec) ? path / kBrowserShortcutName : path;
  DesktopEntry entry;
  entry.name = "Zelvon";
  entry.exec = GetBrowserExePath();
  entry.takes_urls = true;
  entry.comment = kShortcutComment;
  entry.icon = BrowserIconForEntry();
  entry.window_class = kBrowserWindowClass;
  entry.mime_types = kBrowserMimeTypes;
  entry.startup_notify = true;
  return WriteDesktopEntry(file, entry);
}

bool RemoveStartShortcuts() {
  bool removed = true;
  for (const fs::path& folder :
       {platform::fs::DesktopDir(), platform::fs::UserDataDir() / "applications"}) {
    const fs::path file = folder / kBrowserShortcutName;
    if (unlink(file.c_str()) != 0 && errno != ENOENT)
      removed = false;
  }
  return removed;
}
