#include "platform/fs/CopyTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/PrivateFiles.h"

namespace platform::fs {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code Errno(int value = errno) {
  return {value, std::system_category()};
}

// Copies the open file `in` to the open file `out`, in the kernel where it can.
std::error_code CopyBytes(int in, int out) {
  while (true) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0)
      return {};
    if (n > 0)
      continue;
    if (errno == EINTR)
      continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return Errno();
    break;  // not between these file systems: plain reads and writes from here on
  }
  std::array<std::byte, 1 << 16> buffer;
  while (true) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0)
      return {};
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return Errno();
    }
    std::error_code ec;
    if (!WriteAll(out, std::span(buffer.data(), static_cast<std::size_t>(n)), ec))
      return ec;
  }
}

std::error_code CopyFile(int from_dir, int to_dir, const char* name, mode_t mode) {
  UniqueFd in(openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in)
    return Errno();
  UniqueFd out(openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out)
    return Errno();
  if (std::error_code ec = CopyBytes(in.get(), out.get()))
    return ec;
  if (fchmod(out.get(), mode & 0777) != 0)
    return Errno();
  if (close(out.Release()) != 0)
    return Errno();
  return {};
}

std::error_code CopyLink(int from_dir, int to_dir, const char* name) {
  std::vector<char> target(256);
  while (true) {
    const ssize_t n = readlinkat(from_dir, name, target.data(), target.size());
    if (n < 0)
      return Errno();
    if (static_cast<std::size_t>(n) < target.size()) {
      target[static_cast<std::size_t>(n)] = '\0';
      break;
    }
    target.resize(target.size() * 2);
  }
  if (symlinkat(target.data(), to_dir, name) != 0)
    return Errno();
  return {};
}

// Copies the entries of the open folder `from` into the open, empty folder `to`.
std::error_code CopyEntries(int from, int to) {
  const int listing_fd = fcntl(from, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0)
    return Errno();
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    const std::error_code ec = Errno();
    close(listing_fd);
    return ec;
  }
  std::error_code ec;
  while (!ec) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0)
        ec = Errno();
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat info {};
    if (fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ec = Errno();
    } else if (S_ISREG(info.st_mode)) {
      ec = CopyFile(from, to, name.c_str(), info.st_mode);
    } else if (S_ISLNK(info.st_mode)) {
      ec = CopyLink(from, to, name.c_str());
    } else if (S_ISDIR(info.st_mode)) {
      if (mkdirat(to, name.c_str(), 0700) != 0) {
        ec = Errno();
        break;
      }
      UniqueFd sub_from(openat(from, name.c_str(), kFolderFlags));
      UniqueFd sub_to(openat(to, name.c_str(), kFolderFlags));
      if (!sub_from || !sub_to) {
        ec = Errno();
      } else if (!(ec = CopyEntries(sub_from.get(), sub_to.get())) &&
                 fchmod(sub_to.get(), info.st_mode & 0777) != 0) {
        ec = Errno();
      }
    } else {
      ec = Errno(ENOTSUP);
    }
  }
  closedir(listing);
  return ec;
}

}  // namespace

bool CopyTree(const std::filesystem::path& source,
              const std::filesystem::path& target,
              std::error_code& ec) {
  UniqueFd from(open(source.c_str(), kFolderFlags));
  if (!from) {
    int error = errno;
    struct stat link {};
    if (error == ENOTDIR && lstat(source.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      error = ELOOP;
    ec = Errno(error);
    return false;
  }
  struct stat info {};
  if (fstat(from.get(), &info) != 0 || mkdir(target.c_str(), 0700) != 0) {
    ec = Errno();
    return false;
  }
  UniqueFd to(open(target.c_str(), kFolderFlags));
  if (!to) {
    ec = Errno();
    return false;
  }
  if (std::error_code error = CopyEntries(from.get(), to.get())) {
    ec = error;
    return false;
  }
  if (fchmod(to.get(), info.st_mode & 0777) != 0) {
    ec = Errno();
    return false;
  }
  return true;
}

}  // namespace platform::fs
