#include "platform/proc/DesktopSession.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

namespace platform::proc {
namespace {

constexpr const char* kSessionsFolder = "/run/systemd/sessions";
constexpr const char* kRuntimeParent = "/run/user";

// Only root may have written it: owned by root and writable by nobody else.
bool WrittenByRootOnly(const struct stat& info) {
  return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<uid_t> ParseUid(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
    return std::nullopt;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value > 0xFFFFFFFEul)  // (uid_t)-1 is no account
    return std::nullopt;
  return static_cast<uid_t>(value);
}

std::optional<uid_t> UidFromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : ParseUid(value);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The display number of a local X11 display (":1", ":1.0", "unix:1"); empty otherwise.
std::string LocalDisplayNumber(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos || IsRemoteDisplay(display))
    return {};
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    return {};
  return number;
}

using Session = std::map<std::string, std::string>;

// Reads one session file of logind ("KEY=value" lines); empty unless only root can have
// written it.
Session ReadSession(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !WrittenByRootOnly(info) ||
      info.st_size > 64 * 1024)
    return {};
  std::ifstream in(path);
  Session session;
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (!line.empty() && line[0] != '#' && equals != std::string::npos)
      session[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return session;
}

// The local graphical sessions of people (not greeters, not remote), as logind records them.
std::vector<Session> LocalGraphicalSessions() {
  std::vector<Session> sessions;
  struct stat info {};
  if (lstat(kSessionsFolder, &info) != 0 || !S_ISDIR(info.st_mode) || !WrittenByRootOnly(info))
    return sessions;
  DIR* folder = opendir(kSessionsFolder);
  if (folder == nullptr)
    return sessions;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name.find('.') != std::string::npos)
      continue;  // ".", "..", "<id>.ref"
    Session session = ReadSession(std::string(kSessionsFolder) + "/" + name);
    const std::string type = session["TYPE"];
    if ((type == "x11" || type == "wayland" || type == "mir") && session["REMOTE"] != "1" &&
        session["CLASS"] == "user" && session["STATE"] != "closing" && ParseUid(session["UID"]))
      sessions.push_back(std::move(session));
  }
  closedir(folder);
  return sessions;
}

// `path` as `kind` (S_IFDIR, S_IFSOCK, S_IFREG) owned by `uid`, without following a link.
bool OwnedBy(const std::string& path, mode_t kind, uid_t uid) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind && info.st_uid == uid;
}

// Whether local display `number`'s socket is the server of `uid` or of the system (root's):
// any account can make a socket in the shared socket folder, and its server sees the screen
// and types into the windows of whoever it is given to.
bool DisplayServedFor(const std::string& number, uid_t uid) {
  const std::string socket = "/tmp/.X11-unix/X" + number;
  return OwnedBy(socket, S_IFSOCK, uid) || OwnedBy(socket, S_IFSOCK, 0);
}

// The owner of the session this display belongs to: the X11 session on the same display
// number, else the one account with an active local graphical session (a Wayland session,
// whose display logind does not record) when the display is none or that account's own.
std::optional<uid_t> SessionOwner() {
  const std::vector<Session> sessions = LocalGraphicalSessions();
  const std::string number = LocalDisplayNumber(Env("DISPLAY"));
  if (!number.empty()) {
    for (Session session : sessions) {
      if (session["TYPE"] == "x11" && LocalDisplayNumber(session["DISPLAY"]) == number)
        return ParseUid(session["UID"]);
    }
  }
  std::set<uid_t> active;
  for (Session session : sessions) {
    if (session["ACTIVE"] == "1" && !session["SEAT"].empty())
      active.insert(*ParseUid(session["UID"]));
  }
  if (active.size() != 1)
    return std::nullopt;
  const uid_t owner = *active.begin();
  if (!number.empty() && !DisplayServedFor(number, owner))
    return std::nullopt;
  return owner;
}

}  // namespace

bool HasGraphicalSession() {
  return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty();
}

bool IsRemoteDisplay(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos)
    return false;
  const std::string host = display.substr(0, colon);
  return !host.empty() && host != "unix";
}

std::optional<UserIdentity> IdentityOf(uid_t uid) {
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < 1024 * 1024)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr)
    return std::nullopt;
  return UserIdentity{found->pw_uid, found->pw_gid, found->pw_name,
                      found->pw_dir != nullptr && *found->pw_dir != '\0' ? found->pw_dir : "/",
                      found->pw_shell != nullptr ? found->pw_shell : ""};
}

std::optional<UserIdentity> DesktopUser() {
  if (!HasGraphicalSession())
    return std::nullopt;
  if (geteuid() != 0)
    return IdentityOf(getuid());
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    if (auto uid = UidFromEnv(name))
      return IdentityOf(*uid);
  }
  if (IsRemoteDisplay(Env("DISPLAY")))
    return std::nullopt;
  if (auto uid = SessionOwner())
    return IdentityOf(*uid);
  return std::nullopt;
}

std::vector<std::string> EnvironmentFor(const UserIdentity& user) {
  std::vector<std::string> env = {
      "HOME=" + user.home.string(),
      "USER=" + user.name,
      "LOGNAME=" + user.name,
      "PATH=/usr/local/bin:/usr/bin:/bin",
  };
  if (!user.shell.empty())
    env.push_back("SHELL=" + user.shell);
  for (const char* name : {"DISPLAY",
                           "WAYLAND_DISPLAY",
                           "LANG",
                           "LANGUAGE",
                           "LC_ALL",
                           "LC_CTYPE",
                           "LC_MESSAGES",
                           "LC_COLLATE",
                           "LC_NUMERIC",
                           "LC_TIME",
                           "LC_MONETARY",
                           "LC_PAPER",
                           "LC_NAME",
                           "LC_ADDRESS",
                           "LC_TELEPHONE",
                           "LC_MEASUREMENT",
                           "LC_IDENTIFICATION",
                           "TZ",
                           "XDG_CURRENT_DESKTOP",
                           "XDG_SESSION_DESKTOP",
                           "XDG_SESSION_TYPE",
                           "DESKTOP_SESSION"}) {
    const char* value = std::getenv(name);
    // A Wayland socket is a name in the user's runtime folder; a path could be anyone's.
    if (value != nullptr && (std::strcmp(name, "WAYLAND_DISPLAY") != 0 || !std::strchr(value, '/')))
      env.push_back(std::string(name) + "=" + value);
  }
  // Without it Xlib reads ~/.Xauthority of the user's own home.
  const std::string xauthority = Env("XAUTHORITY");
  if (!xauthority.empty() && OwnedBy(xauthority, S_IFREG, user.uid))
    env.push_back("XAUTHORITY=" + xauthority);
  const std::string runtime = std::string(kRuntimeParent) + "/" + std::to_string(user.uid);
  struct stat info {};
  if (OwnedBy(runtime, S_IFDIR, user.uid) && lstat(runtime.c_str(), &info) == 0 &&
      (info.st_mode & 077) == 0) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (OwnedBy(runtime + "/bus", S_IFSOCK, user.uid))
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  return env;
}

}  // namespace platform::proc
