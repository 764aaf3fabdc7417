#include "engine/WorkFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

namespace {

std::mutex folder_mutex;
std::filesystem::path folder;  // guarded by folder_mutex

}  // namespace

std::filesystem::path GetWorkFolder(std::error_code& ec) {
  std::lock_guard lock(folder_mutex);
  std::error_code exists_error;
  if (!folder.empty() && std::filesystem::exists(folder, exists_error)) return folder;

  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A name someone else holds in a shared temporary folder is passed over for the next one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    folder = temp / ("zelnav_" + std::to_string(ms + attempt));
    ec.clear();
    if (CreatePrivateFolder(folder, ec)) return folder;
    if (ec != std::errc::file_exists) break;
  }
  return {};
}

bool CreatePrivateFolder(const std::filesystem::path& path, std::error_code& ec) {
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
  const std::filesystem::path path = GetWorkFolder(ec);
  if (ec || path.empty() || !std::filesystem::exists(path, ec)) return;
  std::filesystem::remove_all(path, ec);
}

void ResetWorkFolderForTesting() {
  std::lock_guard lock(folder_mutex);
  folder.clear();
}
