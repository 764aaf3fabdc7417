#include "system/Shortcuts.h"

#include "platform/fs/PrivateFiles.h"
#include "platform/shell/Favorites.h"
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
  const std::string name = program.filename().string();
  if (program.string().find('%') == std::string::npos || name.find('%') != std::string::npos ||
      !program.has_parent_path())
    return QuoteExecArgument(program.string());
  // A desktop loads an entry only when it finds the program word as it stands, without turning
  // "%%" back into "%": a folder holding '%' is named to env as its working folder instead,
  // where no field code is looked for after the unescaping.
  return "env -C " + QuoteExecArgument(program.parent_path().string()) + " " +
         QuoteExecArgument("./" + name);
}

std::string FormatDesktopEntry(const DesktopEntry& entry) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + EscapeValue(entry.name) + "\n";
  if (!entry.comment.empty())
    text += "Comment=" + EscapeValue(entry.comment) + "\n";
  text += "Exec=" + EscapeValue(FormatExecLine(entry.exec)) + "\n";
  if (entry.icon)
    text += "Icon=" + EscapeValue(entry.icon->string()) + "\n";
  text += "Terminal=false\nCategories=Network;WebBrowser;\n";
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

std::optional<fs::path> FindBrowserIcon() {
  std::error_code ec;
  const fs::path icon = GetBrowserInstallDir() / "Zelvon.png";
  if (fs::is_regular_file(icon, ec))
    return icon;
  return std::nullopt;
}

bool CreateBrowserShortcut(const fs::path& path) {
  std::error_code ec;
  const fs::path file = fs::is_directory(path, ec) ? path / kBrowserShortcutName : path;
  DesktopEntry entry;
  entry.name = "Zelvon";
  entry.exec = GetBrowserExePath();
  entry.comment = kShortcutComment;
  entry.icon = FindBrowserIcon();
  entry.window_class = kBrowserWindowClass;
  return WriteDesktopEntry(file, entry);
}
