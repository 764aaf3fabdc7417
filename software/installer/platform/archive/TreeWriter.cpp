#include "platform/archive/TreeWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fs/PrivateFiles.h"

namespace platform::archive {
namespace {

std::error_code Errno(int value = errno) {
  return {value, std::system_category()};
}

// Opens `name` below `dir` as a folder, creating it when missing; never through a link.
fs::UniqueFd OpenOrMakeFolder(int dir, const std::string& name, std::error_code& ec) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  fs::UniqueFd fd(openat(dir, name.c_str(), flags));
  if (!fd && errno == ENOENT) {
    if (mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
      ec = Errno();
      return {};
    }
    fd.Reset(openat(dir, name.c_str(), flags));
  }
  if (!fd)
    ec = Errno(errno == ELOOP ? ENOTDIR : errno);
  return fd;
}

}  // namespace

TreeWriter::~TreeWriter() {
  AbortFile();
}

std::error_code TreeWriter::Open(const std::filesystem::path& root) {
  std::error_code ec;
  if (!platform::fs::MakeFolders(root, 0755, ec))
    return ec;
  root_fd_.Reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_fd_)
    return Errno(errno == ELOOP ? ENOTDIR : errno);
  root_ = root;
  return {};
}

int TreeWriter::OpenParent(const std::vector<std::string>& parts, std::error_code& ec) {
  const std::vector<std::string> folders(parts.begin(), parts.end() - 1);
  if (folders.empty())
    return root_fd_.get();
  if (parent_fd_ && folders == parent_parts_)
    return parent_fd_.get();
  parent_fd_.Reset();
  parent_parts_.clear();
  fs::UniqueFd current;
  for (const std::string& name : folders) {
    fs::UniqueFd next = OpenOrMakeFolder(current ? current.get() : root_fd_.get(), name, ec);
    if (!next)
      return -1;
    current = std::move(next);
  }
  parent_fd_ = std::move(current);
  parent_parts_ = folders;
  return parent_fd_.get();
}

std::string TreeWriter::TemporaryName(std::string_view final_name) {
  // Short enough for any file-system name limit; the counter keeps names unique per writer.
  std::string stem(final_name.substr(0, 64));
  return "." + stem + ".zelvon-" + std::to_string(getpid()) + "-" + std::to_string(++counter_);
}

std::error_code TreeWriter::MakeDirectory(const std::vector<std::string>& parts) {
  std::error_code ec;
  const int parent = OpenParent(parts, ec);
  if (parent < 0)
    return ec;
  (void)OpenOrMakeFolder(parent, parts.back(), ec);
  return ec;
}

std::error_code TreeWriter::BeginFile(const std::vector<std::string>& parts, bool executable) {
  AbortFile();
  std::error_code ec;
  const int parent = OpenParent(parts, ec);
  if (parent < 0)
    return ec;
  file_parent_fd_ = parent;
  file_folder_ = root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    file_folder_ /= parts[i];
  file_final_ = parts.back();
  file_temp_ = TemporaryName(file_final_);
  file_fd_.Reset(openat(parent, file_temp_.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        executable ? 0755 : 0644));
  if (!file_fd_) {
    file_temp_.clear();
    return Errno();
  }
  return {};
}

std::error_code TreeWriter::Write(const void* data, std::size_t size, std::int64_t offset) {
  if (!file_fd_)
    return Errno(EBADF);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(file_fd_.get(), bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return Errno();
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

std::error_code TreeWriter::CommitFile(const timespec* mtime, std::filesystem::path* held) {
  if (!file_fd_)
    return Errno(EBADF);
  if (mtime != nullptr) {
    const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    futimens(file_fd_.get(), times);  // a missing time is no reason to drop the file
  }
  // The close's own error counts: on some file systems a failed write shows only there.
  if (close(file_fd_.Release()) != 0) {
    const std::error_code ec = Errno();
    AbortFile();
    return ec;
  }
  if (held != nullptr) {
    *held = file_folder_ / file_temp_;
    file_temp_.clear();
    return {};
  }
  const int parent = file_parent_fd_;
  if (renameat(parent, file_temp_.c_str(), parent, file_final_.c_str()) != 0) {
    const std::error_code ec = Errno();
    AbortFile();
    return ec;
  }
  file_temp_.clear();
  return {};
}

void TreeWriter::AbortFile() {
  file_fd_.Reset();
  if (!file_temp_.empty()) {
    unlinkat(file_parent_fd_, file_temp_.c_str(), 0);
    file_temp_.clear();
  }
}

std::error_code TreeWriter::MakeSymlink(const std::vector<std::string>& parts,
                                        const std::string& target,
                                        std::filesystem::path* held) {
  AbortFile();
  std::error_code ec;
  const int parent = OpenParent(parts, ec);
  if (parent < 0)
    return ec;
  const std::string temp = TemporaryName(parts.back());
  if (symlinkat(target.c_str(), parent, temp.c_str()) != 0)
    return Errno();
  if (held != nullptr) {
    *held = root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
      *held /= parts[i];
    *held /= temp;
    return {};
  }
  if (renameat(parent, temp.c_str(), parent, parts.back().c_str()) != 0) {
    ec = Errno();
    unlinkat(parent, temp.c_str(), 0);
  }
  return ec;
}

}  // namespace platform::archive
