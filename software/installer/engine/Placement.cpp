#include "engine/Placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "system/WindowsCategory.h"

namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_exchange_unavailable{false};
std::atomic<int> g_fail_move_in{0};

std::error_code Errno(int value) { return {value, std::system_category()}; }

// A hidden name beside the install folder, for the staging copy and the old install.
fs::path SiblingPath(const fs::path& install, const char* role) {
  return install.parent_path() /
         ("." + install.filename().string() + "." + role + "-" + std::to_string(getpid()));
}

int MoveIn(const fs::path& from, const fs::path& to, unsigned int flags) {
  if (const int injected = g_fail_move_in.exchange(0)) return injected;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) return errno;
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
      fs::remove_all(source, ignored);  // the old install now sits at `source`
      return {};
    }
    if (error != EINVAL && error != ENOSYS) return Errno(error);
  }
  const fs::path aside = SiblingPath(install, "old");
  std::error_code ec;
  fs::remove_all(aside, ec);
  if (rename(install.c_str(), aside.c_str()) != 0) return Errno(errno);
  if (const int error = MoveIn(source, install, RENAME_NOREPLACE)) {
    rename(aside.c_str(), install.c_str());  // put the old install back
    return Errno(error);
  }
  fs::remove_all(aside, ec);  // a leftover of the old install is no failure of the move
  return {};
}

}  // namespace

bool MoveIntoInstallFolder(const fs::path& unpacked, const fs::path& install,
                           std::error_code& ec) {
  ec.clear();
  const fs::file_status status = fs::status(unpacked, ec);
  if (ec && status.type() != fs::file_type::not_found) return false;
  ec.clear();
  if (status.type() == fs::file_type::not_found) {
    ec = WindowsError(ENOENT);  // 2, the platform's "file not found"
    return false;
  }
  if (status.type() != fs::file_type::directory) {
    ec = Errno(ENOTDIR);
    return false;
  }

  const fs::path parent = install.parent_path();
  if (!fs::exists(parent, ec)) {
    if (ec) return false;
    fs::create_directory(parent, ec);  // one level: the folder above it must exist
    if (ec) return false;
  }
  const fs::file_status old_status = fs::symlink_status(install, ec);
  if (ec && old_status.type() != fs::file_type::not_found) return false;
  ec.clear();
  const bool install_exists = old_status.type() != fs::file_type::not_found;

  ec = SwapIn(unpacked, install, install_exists);
  if (ec.value() != EXDEV || ec.category() != std::system_category()) return !ec;

  // Another file system: copy next to the install folder, then swap on the same one.
  const fs::path staging = SiblingPath(install, "new");
  ec.clear();
  fs::remove_all(staging, ec);
  ec.clear();
  fs::copy(unpacked, staging,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks |
               fs::copy_options::overwrite_existing,
           ec);
  if (!ec) ec = SwapIn(staging, install, install_exists);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  return !ec;
}

namespace placement_testing {
void SetExchangeUnavailableForTesting(bool unavailable) { g_exchange_unavailable = unavailable; }
void FailNextMoveInForTesting(int error) { g_fail_move_in = error; }
}  // namespace placement_testing
