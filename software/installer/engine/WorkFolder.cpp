#include "engine/WorkFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "zelnav_";
constexpr char kLockName[] = ".lock";

std::mutex folder_mutex;
fs::path folder;    // guarded by folder_mutex
int lock_fd = -1;   // guarded by folder_mutex; holds the lock on `folder` for this process

// Opens `folder`'s lock file (never through a link) and takes its lock without waiting; the
// descriptor, or -1 when the folder is gone or another live process holds the lock.
int TryLock(const fs::path& work) {
  const fs::path path = work / kLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void ReleaseLock() {
  if (lock_fd >= 0) ::close(lock_fd);
  lock_fd = -1;
}

}  // namespace

fs::path GetWorkFolder(std::error_code& ec) {
  std::lock_guard lock(folder_mutex);
  std::error_code exists_error;
  if (!folder.empty() && fs::exists(folder, exists_error)) return folder;
  ReleaseLock();

  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return {};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A name someone else holds in a shared temporary folder, or that another live run has
  // locked, is passed over for the next one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    folder = temp / (std::string(kPrefix) + std::to_string(ms + attempt));
    ec.clear();
    if (CreatePrivateFolder(folder, ec)) {
      lock_fd = TryLock(folder);
      if (lock_fd >= 0) return folder;
      continue;
    }
    if (ec != std::errc::file_exists) break;
  }
  if (!ec) ec = std::make_error_code(std::errc::file_exists);
  folder.clear();
  return {};
}

bool CreatePrivateFolder(const fs::path& path, std::error_code& ec) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) {
    ec.assign(errno, std::system_category());
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    return true;
  ec = std::make_error_code(std::errc::file_exists);
  return false;
}

void RemoveWorkFolder() {
  std::error_code ec;  // removal is best effort: every error is ignored
  const fs::path path = GetWorkFolder(ec);
  if (ec || path.empty() || !fs::exists(path, ec)) return;
  fs::remove_all(path, ec);
  std::lock_guard lock(folder_mutex);
  ReleaseLock();
}

int RemoveAbandonedWorkFolders() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return 0;
  fs::path own;
  {
    std::lock_guard lock(folder_mutex);
    own = folder;
  }
  DIR* dir = ::opendir(temp.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kPrefix.size()) != kPrefix) continue;
    const fs::path path = temp / std::string(name);
    if (path == own) continue;
    // Only our own real folders: never a link, never another user's.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
      continue;
    const int fd = TryLock(path);
    if (fd < 0) continue;  // a live run's folder
    fs::remove_all(path, ec);
    if (!ec) ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

void ResetWorkFolderForTesting() {
  std::lock_guard lock(folder_mutex);
  folder.clear();
  ReleaseLock();
}
