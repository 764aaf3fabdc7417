#pragma once

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs/UniqueFd.h"

namespace platform::archive {

// Writes files, folders and links below one root folder without ever following a link on the
// way: every folder is opened relative to its parent with O_NOFOLLOW, so nothing lands outside
// the root whatever the tree already holds. A file is written under a temporary name beside its
// final one and renamed into place only when complete, so a reader (or a crash) never sees a
// partly written file. One file at a time; not thread-safe.
class TreeWriter {
 public:
  TreeWriter() = default;
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;
  ~TreeWriter();

  // Creates the root folder (and its parents) if needed and opens it; a root that is a link
  // fails (ENOTDIR), so is an empty path (ENOENT).
  std::error_code Open(const std::filesystem::path& root);

  // Creates the folder `parts` (components from SplitEntryPath) and any missing folders above it.
  std::error_code MakeDirectory(const std::vector<std::string>& parts);

  // Starts the file `parts` under a temporary name. `executable` gives it the run bits.
  std::error_code BeginFile(const std::vector<std::string>& parts, bool executable);
  // Writes `size` bytes at `offset` of the file begun last.
  std::error_code Write(const void* data, std::size_t size, std::int64_t offset);
  // Finishes the file: sets its modification time (when `mtime` is not null) and renames it to
  // its final name, replacing a file or link there. With `held` set the file keeps its
  // temporary name instead, and `held` receives that path; the caller renames it later.
  std::error_code CommitFile(const timespec* mtime, std::filesystem::path* held = nullptr);
  // Drops the file begun last; nothing of it remains.
  void AbortFile();

  // Creates the link `parts` pointing at `target`, replacing a file or link there. The caller
  // checks the target (IsContainedLinkTarget). With `held` set the link keeps its temporary name
  // instead, as CommitFile's does.
  std::error_code MakeSymlink(const std::vector<std::string>& parts,
                              const std::string& target,
                              std::filesystem::path* held = nullptr);

 private:
  // Opens the folder that holds `parts`' last component, creating missing folders. Returns an
  // fd the caller must not close (cached for the next entry in the same folder).
  int OpenParent(const std::vector<std::string>& parts, std::error_code& ec);
  std::string TemporaryName(std::string_view final_name);

  std::filesystem::path root_;
  fs::UniqueFd root_fd_;
  std::vector<std::string> parent_parts_;
  fs::UniqueFd parent_fd_;
  fs::UniqueFd file_fd_;
  int file_parent_fd_ = -1;  // not owned: root_fd_'s or parent_fd_'s
  std::filesystem::path file_folder_;
  std::string file_temp_;
  std::string file_final_;
  unsigned long counter_ = 0;
};

}  // namespace platform::archive
