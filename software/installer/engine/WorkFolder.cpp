#include "engine/WorkFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/fs/PrivateFiles.h"
#include "platform/fs/RemoveTree.h"
#include "platform/fs/UserDirs.h"

namespace {

namespace fs = std::filesystem;
using platform::fs::UniqueFd;

constexpr std::string_view kPrefix = "zelnav_";
constexpr char kLockName[] = ".lock";

std::mutex folder_mutex;
fs::path folder;  // guarded by folder_mutex
UniqueFd held;    // guarded by folder_mutex; holds the lock on `folder` for this process

void Forget() {
  folder.clear();
  held.Reset();
}

}  // namespace

fs::path GetWorkFolder(std::error_code& ec) {
  std::lock_guard lock(folder_mutex);
  // Checked again on every use: a folder that is gone, or no longer ours alone, is not reused.
  if (!folder.empty() && platform::fs::IsPrivateFolder(folder))
    return folder;
  Forget();

  const fs::path temp = platform::fs::TempDir();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  const std::string prefix = std::string(kPrefix) + std::to_string(ms) + "-";
  fs::path made = platform::fs::MakeUniquePrivateFolder(temp, prefix, ec);
  if (made.empty())
    return {};
  UniqueFd lock_file = platform::fs::TryLockFile(made / kLockName, ec);
  if (!lock_file) {
    std::error_code ignored;
    (void)platform::fs::RemoveTree(made, ignored);
    return {};
  }
  folder = std::move(made);
  held = std::move(lock_file);
  return folder;
}

void RemoveWorkFolder() {
  std::lock_guard lock(folder_mutex);
  if (folder.empty() || !platform::fs::IsPrivateFolder(folder))
    return;
  std::error_code ec;  // removal is best effort: every error is ignored
  (void)platform::fs::RemoveTree(folder, ec);
  Forget();
}

int RemoveAbandonedWorkFolders() {
  std::error_code ec;
  const fs::path temp = platform::fs::TempDir();
  fs::path own;
  {
    std::lock_guard lock(folder_mutex);
    own = folder;
  }
  DIR* dir = ::opendir(temp.c_str());
  if (dir == nullptr)
    return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kPrefix.size()) != kPrefix)
      continue;
    const fs::path path = temp / std::string(name);
    // Only our own private folders: never a link, never another user's.
    if (path == own || !platform::fs::IsPrivateFolder(path))
      continue;
    const UniqueFd lock_file = platform::fs::TryLockFile(path / kLockName, ec);
    if (!lock_file)
      continue;  // a live run's folder
    (void)platform::fs::RemoveTree(path, ec);
    if (!ec)
      ++removed;
  }
  ::closedir(dir);
  return removed;
}

void ResetWorkFolderForTesting() {
  std::lock_guard lock(folder_mutex);
  Forget();
}
