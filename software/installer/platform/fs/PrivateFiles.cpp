#include "platform/fs/PrivateFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;

std::error_code Errno() {
  return {errno, std::system_category()};
}

// Whether group write on a folder of group `gid` is harmless: the group is this user's own
// private group (their primary group, named after them: a shared primary group such as "users"
// lists none of its people as members), with no member but the user.
bool IsOwnPrivateGroup(gid_t gid) {
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* user_found = nullptr;
  if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size(), &user_found) != 0 ||
      user_found == nullptr || user.pw_gid != gid) {
    return false;
  }
  const std::string name = user.pw_name;
  group entry{};
  group* group_found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &group_found) != 0 ||
      group_found == nullptr || name != entry.gr_name) {
    return false;
  }
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (name != *member)
      return false;
  }
  return true;
}

bool IsSecureFolder(const struct stat& info) {
  if (info.st_uid != ::geteuid() && info.st_uid != 0)
    return false;
  if ((info.st_mode & S_IWOTH) != 0)
    return false;
  return (info.st_mode & S_IWGRP) == 0 || IsOwnPrivateGroup(info.st_gid);
}

}  // namespace

bool CheckSecureFolders(const stdfs::path& top, const stdfs::path& bottom, std::error_code& ec) {
  ec.clear();
  const stdfs::path below = bottom.lexically_normal().lexically_relative(top.lexically_normal());
  if (below.empty() || *below.begin() == "..") {
    ec = std::error_code(EINVAL, std::system_category());
    return false;
  }
  // One folder: false when the walk ends here, `ec` set when that is a failure.
  const auto check = [&ec](const stdfs::path& path, bool follow) {
    struct stat info {};
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
      if (errno != ENOENT)
        ec = Errno();
      return false;
    }
    if (S_ISLNK(info.st_mode)) {
      ec = std::error_code(ELOOP, std::system_category());
    } else if (!S_ISDIR(info.st_mode)) {
      ec = std::error_code(ENOTDIR, std::system_category());
    } else if (!IsSecureFolder(info)) {
      ec = std::error_code(EPERM, std::system_category());
    }
    return !ec;
  };
  // The top may be a link the user made (a data home kept elsewhere); nothing below it may.
  if (!check(top, true))
    return !ec;
  stdfs::path at = top;
  for (const stdfs::path& part : below) {
    if (part.empty() || part == ".")
      continue;
    at /= part;
    if (!check(at, false))
      return !ec;
  }
  return true;
}

bool IsPrivateFolder(const stdfs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakePrivateFolder(const stdfs::path& path, std::error_code& ec) {
  if (::mkdir(path.c_str(), 0700) == 0)
    return true;
  if (errno != EEXIST) {
    ec = Errno();
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    ec = Errno();
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    ec = Errno();
    return false;
  }
  return true;
}

bool MakeFolders(const stdfs::path& path, mode_t mode, std::error_code& ec) {
  std::vector<stdfs::path> missing;
  stdfs::path at = path;
  while (!at.empty()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
      }
      break;
    }
    if (errno != ENOENT) {
      ec = Errno();
      return false;
    }
    missing.push_back(at);
    if (at == at.parent_path())
      break;
    at = at.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) {
      ec = Errno();
      return false;
    }
  }
  return true;
}

stdfs::path MakeUniquePrivateFolder(const stdfs::path& parent,
                                    std::string_view prefix,
                                    std::error_code& ec) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ec = Errno();
    return {};
  }
  return pattern;
}

UniqueFd TryLockFile(const stdfs::path& path, std::error_code& ec) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    ec = Errno();
    return {};
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    ec = Errno();
    return {};
  }
  return fd;
}

bool WriteAll(int fd, std::span<const std::byte> bytes, std::error_code& ec) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ec = Errno();
      return false;
    }
    if (n == 0) {
      ec = std::make_error_code(std::errc::io_error);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFileAtomically(const stdfs::path& path,
                         std::span<const std::byte> bytes,
                         mode_t mode,
                         std::error_code& ec) {
  const stdfs::path folder = path.parent_path().empty() ? stdfs::path(".") : path.parent_path();
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) {
    ec = Errno();
    return false;
  }
  std::error_code error;
  if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), bytes, error) ||
      ::fsync(fd.get()) != 0 || ::close(fd.Release()) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    ec = error ? error : Errno();
    fd.Reset();
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool WriteFileAtomically(const stdfs::path& path,
                         std::string_view text,
                         mode_t mode,
                         std::error_code& ec) {
  return WriteFileAtomically(path, std::as_bytes(std::span(text.data(), text.size())), mode, ec);
}

}  // namespace platform::fs
