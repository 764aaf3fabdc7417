#include "platform/fs/CopyTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/FolderStack.h"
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

// A folder met in a listing, to be made and copied once the listing is done.
struct SubFolder {
  std::string name;
  mode_t mode = 0;
};

// Copies the entries of the open folder `from` that are not folders into the open folder `to`,
// and returns its folders, each made (0700) in `to` already.
std::error_code CopyFiles(int from, int to, std::vector<SubFolder>& folders) {
  UniqueFd listing_fd(fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (!listing_fd)
    return Errno();
  DIR* listing = fdopendir(listing_fd.get());
  if (listing == nullptr)
    return Errno();
  (void)listing_fd.Release();  // the listing owns it now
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
      if (mkdirat(to, name.c_str(), 0700) != 0)
        ec = Errno();
      else
        folders.push_back({name, info.st_mode});
    } else {
      ec = Errno(ENOTSUP);
    }
  }
  closedir(listing);
  return ec;
}

// Copies the tree below the open folder `from` into the open, empty folder `to`, depth first,
// with a bounded number of folders open on either side (FolderStack). A folder gets its mode
// once everything below it is copied, so a read-only one can still be filled.
std::error_code CopyEntries(UniqueFd from, UniqueFd to) {
  FolderStack source(std::move(from));
  FolderStack target(std::move(to));
  std::vector<std::vector<SubFolder>> pending(1);
  std::vector<mode_t> modes = {0};  // the mode each open level gets at its end; the root's own
  std::error_code ec;
  int from_fd = source.Top(ec);
  int to_fd = target.Top(ec);
  if (!ec)
    ec = CopyFiles(from_fd, to_fd, pending.back());
  while (!ec && !pending.empty()) {
    if (pending.back().empty()) {
      pending.pop_back();
      if (source.depth() == 1)
        break;
      to_fd = target.Top(ec);
      if (ec)
        break;
      if (fchmod(to_fd, modes.back() & 0777) != 0) {
        ec = Errno();
        break;
      }
      modes.pop_back();
      source.Pop();
      target.Pop();
      continue;
    }
    const SubFolder folder = std::move(pending.back().back());
    pending.back().pop_back();
    if ((ec = source.Push(folder.name)) || (ec = target.Push(folder.name)))
      break;
    modes.push_back(folder.mode);
    pending.emplace_back();
    from_fd = source.Top(ec);
    if (!ec)
      to_fd = target.Top(ec);
    if (!ec)
      ec = CopyFiles(from_fd, to_fd, pending.back());
  }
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
  const int to_fd = fcntl(to.get(), F_DUPFD_CLOEXEC, 0);
  if (to_fd < 0) {
    ec = Errno();
    return false;
  }
  UniqueFd kept(to_fd);
  if (std::error_code error = CopyEntries(std::move(from), std::move(to))) {
    ec = error;
    return false;
  }
  if (fchmod(kept.get(), info.st_mode & 0777) != 0) {
    ec = Errno();
    return false;
  }
  return true;
}

}  // namespace platform::fs
