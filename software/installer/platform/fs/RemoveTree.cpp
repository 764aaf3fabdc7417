#include "platform/fs/RemoveTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/FolderStack.h"
#include "platform/fs/PrivateFiles.h"

namespace platform::fs {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kOwnerAll = S_IRWXU;

std::error_code Errno(int value = errno) {
  return {value, std::system_category()};
}

// Keeps the first error of a walk that goes on past the others.
struct FirstError {
  std::error_code value;
  void Add(std::error_code ec) {
    if (ec && !value)
      value = ec;
  }
};

// Lets the owner read, search and write the folder `name` in `parent` (known to be a folder,
// not a link) when it may not already.
void MakeFolderWritable(int parent, const char* name, mode_t mode, FirstError& first) {
  if ((mode & kOwnerAll) == kOwnerAll)
    return;
  if (fchmodat(parent, name, (mode & 07777) | kOwnerAll, AT_SYMLINK_NOFOLLOW) == 0)
    return;
  if (errno != ENOTSUP && errno != EOPNOTSUPP) {
    first.Add(Errno());
    return;
  }
  // Without /proc the C library cannot change a mode without following; the entry was a folder
  // a moment ago: look once more.
  struct stat info {};
  if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
      fchmodat(parent, name, (info.st_mode & 07777) | kOwnerAll, 0) != 0)
    first.Add(Errno());
}

// Removes every entry of the open folder `folder` that is not a folder and returns the names
// of its folders (made writable) on the same file system as `device`.
std::vector<std::string> ClearFiles(int folder, dev_t device, FirstError& first) {
  std::vector<std::string> names;
  UniqueFd listing_fd(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  DIR* listing = listing_fd ? fdopendir(listing_fd.get()) : nullptr;
  if (listing == nullptr) {
    first.Add(Errno());
    return {};
  }
  (void)listing_fd.Release();  // the listing owns it now
  std::vector<std::string> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      first.Add(errno != 0 ? Errno() : std::error_code());
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      entries.push_back(name);
  }
  closedir(listing);
  for (const std::string& name : entries) {
    struct stat info {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT)
        first.Add(Errno());
    } else if (!S_ISDIR(info.st_mode)) {
      if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
        first.Add(Errno());
    } else if (info.st_dev != device) {
      first.Add(Errno(EXDEV));  // a mount point: left alone
    } else {
      MakeFolderWritable(folder, name.c_str(), info.st_mode, first);
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace

bool RemoveTree(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return true;
    ec = Errno();
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      ec = Errno();
    return !ec;
  }
  FirstError first;
  MakeFolderWritable(AT_FDCWD, path.c_str(), info.st_mode, first);
  UniqueFd root(open(path.c_str(), kFolderFlags));
  if (!root) {
    ec = Errno();
    return false;
  }
  const dev_t device = info.st_dev;
  // One list of folders still to remove per open level; the walk goes depth first.
  std::vector<std::vector<std::string>> pending;
  pending.push_back(ClearFiles(root.get(), device, first));
  FolderStack stack(std::move(root));
  while (!pending.empty()) {
    std::error_code top_error;
    if (pending.back().empty()) {
      pending.pop_back();
      if (stack.depth() == 1)
        break;
      const std::string name = stack.TopName();
      stack.Pop();
      const int parent = stack.Top(top_error);
      if (parent < 0)
        first.Add(top_error);
      else if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        first.Add(Errno());
      continue;
    }
    const std::string name = std::move(pending.back().back());
    pending.back().pop_back();
    if (const std::error_code pushed = stack.Push(name)) {
      if (pushed.value() != ENOENT)
        first.Add(pushed);
      continue;
    }
    const int folder = stack.Top(top_error);
    if (folder < 0) {
      first.Add(top_error);
      stack.Pop();
      continue;
    }
    pending.push_back(ClearFiles(folder, device, first));
  }
  if (rmdir(path.c_str()) != 0 && errno != ENOENT)
    first.Add(Errno());
  ec = first.value;
  return !ec;
}

}  // namespace platform::fs
