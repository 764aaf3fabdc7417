#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/PrivateFiles.h"

namespace platform::fs {

// The open folders along one path down from a root folder, for walking a tree of any depth
// with a bounded number of descriptors: the root and the deepest `max_open` folders stay open;
// a folder whose descriptor was closed is opened again by name from the nearest open folder
// above it when it is needed, and must then still be the same folder (device and inode), else
// ESTALE. Nothing is followed: every folder is opened with O_NOFOLLOW | O_DIRECTORY.
class FolderStack {
 public:
  // Takes `root`, an open folder.
  FolderStack(UniqueFd root, std::size_t max_open = 16);
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;

  // Opens `name` in the deepest folder and makes it the deepest. The open's errno on failure.
  [[nodiscard]] std::error_code Push(const std::string& name);
  // Leaves the deepest folder (closing it); the root is never left.
  void Pop();
  // The descriptor of the deepest folder, opened again if it was closed; -1 with `ec` when it
  // cannot be.
  int Top(std::error_code& ec);
  // The deepest folder's name in its parent (empty for the root).
  const std::string& TopName() const { return frames_.back().name; }
  // 1 for the root alone.
  std::size_t depth() const { return frames_.size(); }

 private:
  struct Frame {
    std::string name;
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::vector<Frame> frames_;
  std::size_t max_open_;
};

}  // namespace platform::fs
