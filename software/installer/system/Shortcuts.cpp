#include "system/Shortcuts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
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
  if (!argument.empty() && argument.find_first_of(kReserved) == std::string::npos) return body;
  return "\"" + body + "\"";
}

std::string FormatDesktopEntry(const DesktopEntry& entry) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + EscapeValue(entry.name) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + EscapeValue(entry.comment) + "\n";
  text += "Exec=" + EscapeValue(QuoteExecArgument(entry.exec.string())) + "\n";
  if (entry.icon) text += "Icon=" + EscapeValue(entry.icon->string()) + "\n";
  text += "Terminal=false\nCategories=Network;WebBrowser;\n";
  if (!entry.window_class.empty())
    text += "StartupWMClass=" + EscapeValue(entry.window_class) + "\n";
  return text;
}

bool WriteDesktopEntry(const fs::path& file, const DesktopEntry& entry) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, FormatDesktopEntry(entry)) && fchmod(fd, 0755) == 0;
  if (close(fd) != 0) ok = false;
  // rename replaces a link at `file` instead of writing through it.
  if (!ok || rename(temp.c_str(), file.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  platform::shell::MarkLaunchable(file);  // the trusted mark is optional; the run bits are set
  return true;
}

std::optional<fs::path> FindBrowserIcon() {
  std::error_code ec;
  const fs::path icon = GetBrowserInstallDir() / "Zelvon.png";
  if (fs::is_regular_file(icon, ec)) return icon;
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
