#include "platform/proc/Processes.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

namespace platform::proc {
namespace {

std::error_code Errno(int value) {
  return {value, std::system_category()};
}

std::optional<pid_t> ParsePid(std::string_view name) {
  if (name.empty() || name.size() > 9)
    return std::nullopt;
  pid_t pid = 0;
  for (char c : name) {
    if (c < '0' || c > '9')
      return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int PidfdSendSignal(int fd, int signal) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
#else
  (void)fd;
  (void)signal;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

std::optional<std::vector<pid_t>> ListProcessIds() {
  DIR* dir = opendir("/proc");
  if (dir == nullptr)
    return std::nullopt;
  std::vector<pid_t> pids;
  while (const dirent* entry = readdir(dir)) {
    if (auto pid = ParsePid(entry->d_name))
      pids.push_back(*pid);
  }
  closedir(dir);
  return pids;
}

std::optional<std::filesystem::path> ExecutablePath(pid_t pid, std::error_code& error) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n < 0) {
      error = Errno(errno);
      return std::nullopt;
    }
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(n);
      break;
    }
    target.resize(target.size() * 2);
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted))
    target.resize(target.size() - kDeleted.size());
  error.clear();
  return std::filesystem::path(target);
}

std::optional<ProcessHandle> ProcessHandle::Open(pid_t pid, std::error_code& error) {
  if (pid <= 0) {
    error = Errno(ESRCH);
    return std::nullopt;
  }
  const int fd = PidfdOpen(pid);
  if (fd >= 0) {
    error.clear();
    return ProcessHandle(pid, fd);
  }
  if (errno != ENOSYS) {
    error = Errno(errno);
    return std::nullopt;
  }
  // Without pid file descriptors: only check that the process exists and may be signalled.
  if (kill(pid, 0) != 0) {
    error = Errno(errno);
    return std::nullopt;
  }
  error.clear();
  return ProcessHandle(pid, -1);
}

std::error_code ProcessHandle::Kill() const {
  const int result = fd_ ? PidfdSendSignal(fd_.get(), SIGKILL) : kill(pid_, SIGKILL);
  return result == 0 ? std::error_code() : Errno(errno);
}

bool ProcessHandle::WaitForExit(std::chrono::milliseconds limit) const {
  if (fd_) {
    // A pid file descriptor becomes readable when its process ends.
    pollfd entry{fd_.get(), POLLIN, 0};
    int ready;
    do {
      ready = poll(&entry, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready == 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (kill(pid_, 0) == 0) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::error_code RunAndWaitForProcessTree(const std::vector<std::string>& argv,
                                         const SpawnOptions& options) {
  int previous = 0;
  if (prctl(PR_GET_CHILD_SUBREAPER, &previous) != 0)
    previous = 0;
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    return Errno(errno);

  pid_t child = 0;
  std::error_code result = SpawnChild(argv, options, &child);
  if (!result) {
    // The kernel reparents a dying process's children before it notifies its parent, so the
    // tree's survivors are already ours when its root is reaped: "no children" means "none
    // left anywhere in the tree".
    for (;;) {
      int status = 0;
      if (waitpid(-1, &status, 0) >= 0)
        continue;
      if (errno == EINTR)
        continue;
      if (errno != ECHILD)
        result = Errno(errno);
      break;
    }
  }
  // Back to what the process was; with no descendants left nothing can be adopted meanwhile.
  prctl(PR_SET_CHILD_SUBREAPER, previous);
  return result;
}

}  // namespace platform::proc
