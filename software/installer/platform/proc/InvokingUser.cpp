#include "platform/proc/InvokingUser.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/proc/DesktopSession.h"

namespace platform::proc {
namespace {

std::error_code Errno(int value) {
  return {value, std::system_category()};
}

std::optional<uid_t> InvokingUid() {
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
      continue;
    const std::string text = value;
    if (text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const unsigned long uid = std::strtoul(text.c_str(), nullptr, 10);
    if (uid <= 0xFFFFFFFEul)
      return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// Every id of the process is the user's, and root cannot be had back.
bool IsUserForGood(uid_t uid, gid_t gid) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
    return false;
  if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid)
    return false;
  return setuid(0) != 0 && seteuid(0) != 0;
}

// Keeps `name` only when the user may use the path it names with `mode` (access(2)).
void KeepIfUsable(const char* name, int mode) {
  const char* value = std::getenv(name);
  if (value != nullptr && (*value == '\0' || access(value, mode) != 0))
    unsetenv(name);
}

void UseUserEnvironment(const UserIdentity& user) {
  setenv("HOME", user.home.c_str(), 1);
  setenv("USER", user.name.c_str(), 1);
  setenv("LOGNAME", user.name.c_str(), 1);
  if (!user.shell.empty())
    setenv("SHELL", user.shell.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "MAIL", "SUDO_UID",
                           "SUDO_GID", "SUDO_USER", "SUDO_COMMAND", "SUDO_HOME", "PKEXEC_UID"})
    unsetenv(name);
  // The runtime folder and session bus of the user's own session, as a program of it would get.
  for (const std::string& entry : EnvironmentFor(user)) {
    const std::size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    if (name == "XDG_RUNTIME_DIR" || name == "DBUS_SESSION_BUS_ADDRESS")
      setenv(name.c_str(), entry.c_str() + equals + 1, 1);
  }
  KeepIfUsable("XAUTHORITY", R_OK);
  KeepIfUsable("TMPDIR", W_OK | X_OK);
}

}  // namespace

std::error_code BecomeInvokingUser() {
  if (getuid() != 0 && geteuid() != 0)
    return {};
  const std::optional<uid_t> uid = InvokingUid();
  if (!uid || *uid == 0)
    return {};
  errno = 0;
  const std::optional<UserIdentity> user = IdentityOf(*uid);
  if (!user)
    return Errno(errno != 0 ? errno : ENOENT);
  if (initgroups(user->name.c_str(), user->gid) != 0)
    return Errno(errno);
  if (setresgid(user->gid, user->gid, user->gid) != 0)
    return Errno(errno);
  if (setresuid(user->uid, user->uid, user->uid) != 0)
    return Errno(errno);
  if (!IsUserForGood(user->uid, user->gid))
    return Errno(EPERM);
  UseUserEnvironment(*user);
  return {};
}

}  // namespace platform::proc
