#include "platform/proc/Spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fs/UniqueFd.h"
#include "platform/proc/DesktopSession.h"

namespace platform::proc {
namespace {

std::error_code Errno(int value) {
  return {value, std::system_category()};
}

// The I/O priority interface has no glibc wrapper or header.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

// Lowers the calling process to idle priority for the processor and for I/O. Each call may be
// refused (a kernel without SCHED_IDLE, a seccomp filter); the program then runs as it would.
void LowerToIdle() {
  (void)setpriority(PRIO_PROCESS, 0, 19);
  sched_param param{};
  param.sched_priority = 0;
  (void)sched_setscheduler(0, SCHED_IDLE, &param);
  (void)syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
}

// The I/O class a process without one set gets: its priority follows its nice value.
constexpr int kIoprioClassNone = 0;

// Closes every descriptor above 2 but `keep` (the report pipe, which closes on a successful
// exec), at once: the child holds none of ours, sockets, pipes, the lock of our guard, for a
// moment longer than it must. A child that waits for a processor at idle priority, or dies of
// its parent's death, would otherwise keep the guard of an installer that has ended.
void CloseInherited(int keep, int max_fd) {
  const auto close_between = [](unsigned first, unsigned last) {
    return first > last || syscall(SYS_close_range, first, last, 0u) == 0;
  };
  const unsigned above = keep >= 3 ? static_cast<unsigned>(keep) + 1 : 3u;
  if (close_between(3u, above - 2) && close_between(above, ~0u))
    return;
  for (int fd = 3; fd < max_fd; ++fd) {  // a kernel before 5.11
    if (fd != keep)
      (void)close(fd);
  }
}

// Only async-signal-safe calls from here on: we are in a child of a threaded process.
[[noreturn]] void ExecChild(char* const* argv,
                            const char* working_dir,
                            const UserIdentity* user,
                            const std::vector<gid_t>& groups,
                            char* const* envp,
                            int report_fd,
                            int null_fd,
                            bool idle,
                            pid_t parent,
                            int max_fd) {
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  CloseInherited(report_fd, max_fd);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (user != nullptr) {
    // Without root only our own identity can be kept; setgroups then fails with EPERM. Root
    // that cannot drop its groups does not start the program.
    if (setgroups(groups.size(), groups.data()) != 0 && (errno != EPERM || geteuid() == 0))
      error = errno;
    if (error == 0 && setgid(user->gid) != 0)
      error = errno;
    if (error == 0 && setuid(user->uid) != 0)
      error = errno;
  }
  // After the identity change, which would clear it. The parent may have died before it was set.
  if (error == 0 && parent > 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      error = errno;
    else if (getppid() != parent)
      _exit(127);
  }
  if (error == 0 && working_dir != nullptr && chdir(working_dir) != 0)
    error = errno;
  // Last, with nothing of ours left to hold: from here this child may wait long for a processor.
  if (error == 0 && idle)
    LowerToIdle();
  if (error == 0) {
    if (envp != nullptr) {
      execve(argv[0], argv, envp);
    } else {
      execv(argv[0], argv);
    }
    error = errno;
  }
  // Tell the parent why; the pipe closes on a successful exec (O_CLOEXEC).
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

struct Prepared {
  std::vector<std::string> argv_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  std::string working_dir;
  std::vector<gid_t> groups;
  int max_fd = 1024;
};

// Everything the child needs, built before fork (no allocation after it).
Prepared Prepare(const std::vector<std::string>& argv, const SpawnOptions& options) {
  Prepared p;
  p.argv_storage = argv;
  for (std::string& arg : p.argv_storage)
    p.argv.push_back(arg.data());
  p.argv.push_back(nullptr);
  p.working_dir = options.working_dir.string();
  if (options.as_user) {
    int count = 64;
    p.groups.resize(count);
    if (getgrouplist(options.as_user->name.c_str(), options.as_user->gid, p.groups.data(), &count) <
        0) {
      p.groups.resize(count);
      getgrouplist(options.as_user->name.c_str(), options.as_user->gid, p.groups.data(), &count);
    }
    p.groups.resize(count > 0 ? count : 0);
    p.env_storage = EnvironmentFor(*options.as_user);
    for (std::string& entry : p.env_storage)
      p.envp.push_back(entry.data());
    p.envp.push_back(nullptr);
  }
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    p.max_fd = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20));
  return p;
}

// Reads the child's report: 0 when exec succeeded (EOF), else its errno.
int ReadReport(int fd) {
  int error = 0;
  ssize_t n;
  do {
    n = read(fd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

std::error_code Spawn(const std::vector<std::string>& argv,
                      const SpawnOptions& options,
                      bool detached,
                      pid_t* pid_out) {
  if (argv.empty())
    return Errno(EINVAL);
  Prepared p = Prepare(argv, options);
  const char* working_dir = p.working_dir.empty() ? nullptr : p.working_dir.c_str();
  const UserIdentity* user = options.as_user ? &*options.as_user : nullptr;
  char* const* envp = p.envp.empty() ? nullptr : p.envp.data();
  const pid_t parent = !detached && options.die_with_parent ? getpid() : 0;

  platform::fs::UniqueFd null_fd;
  if (options.null_stdio) {
    null_fd.Reset(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd)
      return Errno(errno);
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return Errno(errno);
  platform::fs::UniqueFd report_read(ends[0]);
  platform::fs::UniqueFd report_write(ends[1]);
  platform::fs::UniqueFd pid_read;
  platform::fs::UniqueFd pid_write;
  if (detached) {
    if (pipe2(ends, O_CLOEXEC) != 0)
      return Errno(errno);
    pid_read.Reset(ends[0]);
    pid_write.Reset(ends[1]);
  }

  const pid_t child = fork();
  if (child < 0)
    return Errno(errno);
  if (child == 0) {
    // The child only closes and execs or ends with _exit: no owner's destructor runs here.
    close(report_read.get());
    if (!detached)
      ExecChild(p.argv.data(), working_dir, user, p.groups, envp, report_write.get(), null_fd.get(),
                options.idle_priority, parent, p.max_fd);
    // Detached: a new session, then a grandchild that init (or our subreaper) adopts.
    close(pid_read.get());
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      close(pid_write.get());
      ExecChild(p.argv.data(), working_dir, user, p.groups, envp, report_write.get(), null_fd.get(),
                options.idle_priority, 0, p.max_fd);
    }
    int error = grandchild < 0 ? errno : 0;
    if (error != 0)
      (void)!write(report_write.get(), &error, sizeof error);
    (void)!write(pid_write.get(), &grandchild, sizeof grandchild);
    _exit(0);
  }

  report_write.Reset();
  pid_t started = child;
  if (detached) {
    pid_write.Reset();
    pid_t grandchild = -1;
    ssize_t n;
    do {
      n = read(pid_read.get(), &grandchild, sizeof grandchild);
    } while (n < 0 && errno == EINTR);
    pid_read.Reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    started = grandchild;
  }
  const int error = ReadReport(report_read.get());
  report_read.Reset();
  if (error != 0) {
    if (!detached) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return Errno(error);
  }
  if (pid_out != nullptr)
    *pid_out = started;
  return {};
}

}  // namespace

std::error_code SpawnDetached(const std::vector<std::string>& argv,
                              const SpawnOptions& options,
                              pid_t* pid) {
  return Spawn(argv, options, true, pid);
}

std::error_code SpawnChild(const std::vector<std::string>& argv,
                           const SpawnOptions& options,
                           pid_t* pid) {
  return Spawn(argv, options, false, pid);
}

bool RestoreNormalPriority(pid_t pid) {
  sched_param param{};
  param.sched_priority = 0;
  if (sched_setscheduler(pid, SCHED_OTHER, &param) != 0)
    return false;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 0);
  (void)syscall(SYS_ioprio_set, kIoprioWhoProcess, pid, kIoprioClassNone << kIoprioClassShift);
  return true;
}

}  // namespace platform::proc
