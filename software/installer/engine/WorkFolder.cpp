#include "engine/WorkFolder.h"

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
  folder = temp / ("zelnav_" + std::to_string(ms));
  if (!std::filesystem::exists(folder, ec) && !ec) std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  return folder;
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
