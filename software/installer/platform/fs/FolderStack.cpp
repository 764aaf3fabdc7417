#include "platform/fs/FolderStack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::fs {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code Errno(int value = errno) {
  return {value, std::system_category()};
}

}  // namespace

FolderStack::FolderStack(UniqueFd root, std::size_t max_open)
    : max_open_(max_open < 1 ? 1 : max_open) {
  Frame frame;
  struct stat info {};
  if (root && fstat(root.get(), &info) == 0) {
    frame.device = info.st_dev;
    frame.inode = info.st_ino;
  }
  frame.fd = std::move(root);
  frames_.push_back(std::move(frame));
}

std::error_code FolderStack::Push(const std::string& name) {
  std::error_code ec;
  const int parent = Top(ec);
  if (parent < 0)
    return ec;
  Frame frame;
  frame.name = name;
  frame.fd.Reset(openat(parent, name.c_str(), kFolderFlags));
  struct stat info {};
  if (!frame.fd || fstat(frame.fd.get(), &info) != 0)
    return Errno();
  frame.device = info.st_dev;
  frame.inode = info.st_ino;
  frames_.push_back(std::move(frame));
  // The root and the deepest max_open_ stay open.
  if (frames_.size() > max_open_ + 1)
    frames_[frames_.size() - 1 - max_open_].fd.Reset();
  return {};
}

void FolderStack::Pop() {
  if (frames_.size() > 1)
    frames_.pop_back();
}

int FolderStack::Top(std::error_code& ec) {
  std::size_t open = frames_.size() - 1;
  while (!frames_[open].fd && open > 0)
    --open;
  if (!frames_[open].fd) {
    ec = Errno(EBADF);
    return -1;
  }
  for (std::size_t i = open + 1; i < frames_.size(); ++i) {
    Frame& frame = frames_[i];
    frame.fd.Reset(openat(frames_[i - 1].fd.get(), frame.name.c_str(), kFolderFlags));
    struct stat info {};
    if (!frame.fd || fstat(frame.fd.get(), &info) != 0) {
      ec = Errno();
      frame.fd.Reset();
      return -1;
    }
    if (info.st_dev != frame.device || info.st_ino != frame.inode) {
      ec = Errno(ESTALE);  // renamed or replaced meanwhile
      frame.fd.Reset();
      return -1;
    }
    // Only the deepest max_open_ are kept: the folders the walk comes back to next.
    if (i - 1 > 0 && i - 1 + max_open_ < frames_.size())
      frames_[i - 1].fd.Reset();
  }
  return frames_.back().fd.get();
}

}  // namespace platform::fs
