#include "engine/Placement.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/CopyTree.h"
#include "platform/fs/PrivateFiles.h"
#include "platform/fs/RemoveTree.h"
#include "platform/fs/UserDirs.h"
#include "system/WindowsCategory.h"

namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_exchange_unavailable{false};
std::atomic<int> g_fail_move_in{0};
std::atomic<void (*)()> g_between_moves{nullptr};

std::error_code Errno(int value) {
  return {value, std::system_category()};
}

// A hidden name beside the install folder, for the staging copy ("new") and the old install
// ("old"), marked with the process id so that the leftovers of a killed run can be told apart.
std::string SiblingPrefix(const fs::path& install, const char* role) {
  return "." + install.filename().string() + "." + role + "-";
}

fs::path SiblingPath(const fs::path& install, const char* role) {
  return install.parent_path() / (SiblingPrefix(install, role) + std::to_string(getpid()));
}

// The process id in `name` after `prefix`, or 0 when `name` is not such a side folder's name.
pid_t SiblingOwner(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
    return 0;
  pid_t pid = 0;
  for (const char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9' || pid > 99999999)
      return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Whether `path` lies below `folder` (or is it), comparing whole components.
bool IsWithin(const fs::path& path, const fs::path& folder) {
  const fs::path a = path.lexically_normal();
  const fs::path b = folder.lexically_normal();
  auto it = a.begin();
  for (auto part = b.begin(); part != b.end(); ++part, ++it) {
    if (part->empty() && std::next(part) == b.end())
      break;  // a trailing separator
    if (it == a.end() || *it != *part)
      return false;
  }
  return true;
}

// Makes the missing folders above the install folder. A missing data home is made private to
// the user (0700), as the desktop's base-directory rules ask; the folders below it are 0755.
bool MakeInstallParents(const fs::path& install, std::error_code& ec) {
  const fs::path parent = install.parent_path();
  const fs::path data_home = platform::fs::UserDataDir();
  if (IsWithin(parent, data_home) && !platform::fs::MakeFolders(data_home, 0700, ec))
    return false;
  return platform::fs::MakeFolders(parent, 0755, ec);
}

bool ProcessIsGone(pid_t pid) {
  return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

int MoveIn(const fs::path& from, const fs::path& to, unsigned int flags) {
  if (const int injected = g_fail_move_in.exchange(0))
    return injected;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
    return errno;
  return 0;
}

// Puts `source` (same file system) at `install`. With an install in place it swaps the two in
// one step; where the file system cannot, it moves the old install aside, moves `source` in and
// moves the old one back when that fails. The old install ends at `source`'s place (exchange)
// or beside the install folder, and is removed here.
std::error_code SwapIn(const fs::path& source, const fs::path& install, bool install_exists) {
  if (!install_exists) {
    const int error = MoveIn(source, install, RENAME_NOREPLACE);
    return error ? Errno(error) : std::error_code();
  }
  if (!g_exchange_unavailable) {
    const int error = MoveIn(source, install, RENAME_EXCHANGE);
    if (error == 0) {
      std::error_code ignored;
      (void)platform::fs::RemoveTree(source, ignored);  // the old install now sits at `source`
      return {};
    }
    if (error != EINVAL && error != ENOSYS)
      return Errno(error);
  }
  // The old install is only moved aside when the new one can follow at once: a move from
  // another file system would fail after it and leave a moment without a browser.
  struct stat source_info {};
  struct stat parent_info {};
  if (stat(source.c_str(), &source_info) != 0)
    return Errno(errno);
  if (stat(install.parent_path().c_str(), &parent_info) != 0)
    return Errno(errno);
  if (source_info.st_dev != parent_info.st_dev)
    return Errno(EXDEV);
  const fs::path aside = SiblingPath(install, "old");
  std::error_code ec;
  (void)platform::fs::RemoveTree(aside, ec);
  if (rename(install.c_str(), aside.c_str()) != 0)
    return Errno(errno);
  if (auto hook = g_between_moves.load())
    hook();
  if (const int error = MoveIn(source, install, RENAME_NOREPLACE)) {
    rename(aside.c_str(), install.c_str());  // put the old install back
    return Errno(error);
  }
  (void)platform::fs::RemoveTree(aside,
                                 ec);  // a leftover of the old install is no failure of the move
  return {};
}

}  // namespace

bool CheckInstallPath(const fs::path& install, std::error_code& ec) {
  const fs::path data_home = platform::fs::UserDataDir();
  const fs::path top = IsWithin(install, data_home) ? data_home : install.parent_path();
  return platform::fs::CheckSecureFolders(top, install, ec);
}

bool MoveIntoInstallFolder(const fs::path& unpacked, const fs::path& install, std::error_code& ec) {
  ec.clear();
  if (!CheckInstallPath(install, ec))
    return false;
  // Never followed: a link would put whatever it points at in the install folder.
  const fs::file_status status = fs::symlink_status(unpacked, ec);
  if (ec && status.type() != fs::file_type::not_found)
    return false;
  ec.clear();
  if (status.type() == fs::file_type::not_found) {
    ec = WindowsError(ENOENT);  // 2, the platform's "file not found"
    return false;
  }
  if (status.type() == fs::file_type::symlink) {
    ec = Errno(ELOOP);
    return false;
  }
  if (status.type() != fs::file_type::directory) {
    ec = Errno(ENOTDIR);
    return false;
  }

  if (!MakeInstallParents(install, ec))
    return false;
  RecoverInterruptedPlacement(install);
  const fs::file_status old_status = fs::symlink_status(install, ec);
  if (ec && old_status.type() != fs::file_type::not_found)
    return false;
  ec.clear();
  const bool install_exists = old_status.type() != fs::file_type::not_found;

  ec = SwapIn(unpacked, install, install_exists);
  if (ec.value() != EXDEV || ec.category() != std::system_category())
    return !ec;

  // Another file system: copy next to the install folder, then swap on the same one.
  const fs::path staging = SiblingPath(install, "new");
  ec.clear();
  (void)platform::fs::RemoveTree(staging, ec);
  ec.clear();
  if (platform::fs::CopyTree(unpacked, staging, ec))
    ec = SwapIn(staging, install, install_exists);
  if (ec) {
    std::error_code ignored;
    (void)platform::fs::RemoveTree(staging, ignored);
  }
  return !ec;
}

int RecoverInterruptedPlacement(const fs::path& install) {
  const fs::path parent = install.parent_path();
  const std::string old_prefix = SiblingPrefix(install, "old");
  const std::string new_prefix = SiblingPrefix(install, "new");
  std::error_code ec;
  const bool install_missing = fs::symlink_status(install, ec).type() == fs::file_type::not_found;
  ec.clear();
  std::vector<fs::path> old_installs;
  std::vector<fs::path> leftovers;
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (const pid_t pid = SiblingOwner(name, old_prefix); pid != 0 && ProcessIsGone(pid)) {
      old_installs.push_back(it->path());
    } else if (const pid_t staged = SiblingOwner(name, new_prefix);
               staged != 0 && ProcessIsGone(staged)) {
      leftovers.push_back(it->path());  // a staging copy, possibly incomplete: never used
    }
  }
  int cleaned = 0;
  // A run killed between moving the old install aside and moving the new one in left no
  // browser: the old one goes back.
  if (install_missing && !old_installs.empty() &&
      rename(old_installs.front().c_str(), install.c_str()) == 0) {
    old_installs.erase(old_installs.begin());
    ++cleaned;
  }
  leftovers.insert(leftovers.end(), old_installs.begin(), old_installs.end());
  for (const fs::path& path : leftovers) {
    std::error_code remove_error;
    (void)platform::fs::RemoveTree(path, remove_error);
    if (!remove_error)
      ++cleaned;
  }
  return cleaned;
}

namespace placement_testing {
void SetExchangeUnavailableForTesting(bool unavailable) {
  g_exchange_unavailable = unavailable;
}
void FailNextMoveInForTesting(int error) {
  g_fail_move_in = error;
}
void SetBetweenMovesHookForTesting(void (*hook)()) {
  g_between_moves = hook;
}
}  // namespace placement_testing
