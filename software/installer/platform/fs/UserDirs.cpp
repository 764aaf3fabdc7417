#include "platform/fs/UserDirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace platform::fs {
namespace {

// The folders are read from the environment on every call (GLib caches them for the life of
// the process, which would pin tests and a changed HOME to the first answer).
std::filesystem::path Home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/')
    return home;
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

std::filesystem::path FromEnvOr(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] == '/')
    return value;
  return fallback;
}

// XDG_DESKTOP_DIR from user-dirs.dirs: a line XDG_DESKTOP_DIR="$HOME/Plocha" or an absolute
// path in quotes, as xdg-user-dirs writes it.
std::filesystem::path DesktopFromUserDirsFile(const std::filesystem::path& home) {
  std::ifstream file(UserConfigDir() / "user-dirs.dirs");
  const std::string key = "XDG_DESKTOP_DIR=\"";
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(key, 0) != 0)
      continue;
    const std::size_t end = line.find('"', key.size());
    if (end == std::string::npos)
      return {};
    std::string value = line.substr(key.size(), end - key.size());
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
      return rest.empty() ? home : home / rest;
    }
    return value.front() == '/' ? std::filesystem::path(value) : std::filesystem::path();
  }
  return {};
}

}  // namespace

std::filesystem::path DesktopDir() {
  const std::filesystem::path home = Home();
  std::filesystem::path dir = DesktopFromUserDirsFile(home);
  return dir.empty() ? home / "Desktop" : dir;
}

std::filesystem::path UserDataDir() {
  return FromEnvOr("XDG_DATA_HOME", Home() / ".local/share");
}

std::filesystem::path UserConfigDir() {
  return FromEnvOr("XDG_CONFIG_HOME", Home() / ".config");
}

std::filesystem::path TempDir() {
  // Like the C library's temporary files, an unusable TMPDIR (empty, missing, not a folder)
  // counts as unset; a relative one too, since the path outlives the current folder.
  const char* value = std::getenv("TMPDIR");
  struct stat info {};
  if (value != nullptr && value[0] == '/' && ::stat(value, &info) == 0 && S_ISDIR(info.st_mode))
    return value;
  return "/tmp";
}

}  // namespace platform::fs
