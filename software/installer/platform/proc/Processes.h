#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/proc/Spawn.h"

// Running processes as /proc shows them, ending one, and waiting for a whole process tree.
namespace platform::proc {

// Ids of all processes in /proc, in the order the kernel lists them; nullopt when /proc cannot
// be read.
std::optional<std::vector<pid_t>> ListProcessIds();

// The full path of the executable a process runs (/proc/PID/exe). A program whose file was
// deleted or replaced while it ran keeps its path (the kernel's " (deleted)" mark is dropped).
// Fails for processes that are gone or zombies, or that belong to another user (EACCES).
std::optional<std::filesystem::path> ExecutablePath(pid_t pid, std::error_code& error);

// A process pinned by a pid file descriptor: once opened, the id cannot come to name another
// process, so what was checked through it is what gets killed.
class ProcessHandle {
 public:
  // Opens `pid` for signalling; nullopt with `error` when it is gone or may not be opened.
  static std::optional<ProcessHandle> Open(pid_t pid, std::error_code& error);

  pid_t pid() const { return pid_; }
  // Sends SIGKILL. Does not wait for the process to end.
  std::error_code Kill() const;
  // Waits up to `limit` (zero: only looks) for the process to end; true when it has ended.
  bool WaitForExit(std::chrono::milliseconds limit) const;

 private:
  ProcessHandle(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_ = 0;
  platform::fs::UniqueFd fd_;  // none where the kernel has no pid file descriptors: kill()
};

// Starts argv[0] as a child and waits until it and every process it started, directly or
// through orphaned or detached descendants, have ended: the calling process is a child
// subreaper for the duration, so orphans of the tree are reparented to it and reaped here.
// Every child of the calling process is reaped while this runs, so call it only where the
// process has no children of its own that someone else waits for. No time limit.
// Fails with the start's error, or with a waitpid error other than "no children left".
std::error_code RunAndWaitForProcessTree(const std::vector<std::string>& argv,
                                         const SpawnOptions& options);

}  // namespace platform::proc
