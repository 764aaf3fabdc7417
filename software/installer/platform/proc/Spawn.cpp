#include "platform/proc/Spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// Only async-signal-safe calls from here on: we are in a child of a threaded process.
[[noreturn]] void ExecChild(char* const* argv,
                            const char* working_dir,
                            const UserIdentity* user,
                            const std::vector<gid_t>& groups,
                            char* const* envp,
                            int report_fd,
                            int null_fd,
                            bool idle) {
  if (idle)
    LowerToIdle();
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (user != nullptr) {
    // Without root only our own identity can be kept; setgroups then fails with EPERM.
    if (setgroups(groups.size(), groups.data()) != 0 && errno != EPERM)
      error = errno;
    if (error == 0 && setgid(user->gid) != 0)
      error = errno;
    if (error == 0 && setuid(user->uid) != 0)
      error = errno;
  }
  if (error == 0 && working_dir != nullptr && chdir(working_dir) != 0)
    error = errno;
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
    // The user's own HOME and names, so the program does not write into root's home.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("USER=", 0) == 0 ||
          entry.rfind("LOGNAME=", 0) == 0)
        continue;
      p.env_storage.push_back(entry);
    }
    p.env_storage.push_back("HOME=" + options.as_user->home.string());
    p.env_storage.push_back("USER=" + options.as_user->name);
    p.env_storage.push_back("LOGNAME=" + options.as_user->name);
    for (std::string& entry : p.env_storage)
      p.envp.push_back(entry.data());
    p.envp.push_back(nullptr);
  }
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

  int null_fd = -1;
  if (options.null_stdio) {
    null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0)
      return Errno(errno);
  }
  struct NullCloser {
    int& fd;
    ~NullCloser() {
      if (fd >= 0)
        close(fd);
    }
  } null_closer{null_fd};

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return Errno(errno);
  int pid_pipe[2] = {-1, -1};
  if (detached && pipe2(pid_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return Errno(error);
  }

  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    for (int fd : {report[0], report[1], pid_pipe[0], pid_pipe[1]})
      if (fd >= 0)
        close(fd);
    return Errno(error);
  }
  if (child == 0) {
    close(report[0]);
    if (!detached)
      ExecChild(p.argv.data(), working_dir, user, p.groups, envp, report[1], null_fd,
                options.idle_priority);
    // Detached: a new session, then a grandchild that init (or our subreaper) adopts.
    close(pid_pipe[0]);
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      close(pid_pipe[1]);
      ExecChild(p.argv.data(), working_dir, user, p.groups, envp, report[1], null_fd,
                options.idle_priority);
    }
    int error = grandchild < 0 ? errno : 0;
    if (error != 0)
      (void)!write(report[1], &error, sizeof error);
    (void)!write(pid_pipe[1], &grandchild, sizeof grandchild);
    _exit(0);
  }

  close(report[1]);
  pid_t started = child;
  if (detached) {
    close(pid_pipe[1]);
    pid_t grandchild = -1;
    ssize_t n;
    do {
      n = read(pid_pipe[0], &grandchild, sizeof grandchild);
    } while (n < 0 && errno == EINTR);
    close(pid_pipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    started = grandchild;
  }
  const int error = ReadReport(report[0]);
  close(report[0]);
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

std::optional<UserIdentity> IdentityOf(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  if (entry == nullptr)
    return std::nullopt;
  return UserIdentity{entry->pw_uid, entry->pw_gid, entry->pw_name,
                      entry->pw_dir != nullptr ? entry->pw_dir : "/"};
}

std::optional<uid_t> UidFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  char* end = nullptr;
  const unsigned long uid = std::strtoul(value, &end, 10);
  if (*end != '\0')
    return std::nullopt;
  return static_cast<uid_t>(uid);
}

std::optional<uid_t> OwnerOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0)
    return std::nullopt;
  return info.st_uid;
}

// The socket behind DISPLAY (":1", ":1.0", "unix:1") or WAYLAND_DISPLAY.
std::string DisplaySocket() {
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
    if (*wayland == '/')
      return wayland;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr)
      return std::string(runtime) + "/" + wayland;
  }
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    const char* colon = std::strrchr(display, ':');
    if (colon == nullptr)
      return {};
    std::string number(colon + 1);
    number = number.substr(0, number.find('.'));
    return "/tmp/.X11-unix/X" + number;
  }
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

bool HasGraphicalSession() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

std::optional<UserIdentity> DesktopUser() {
  if (!HasGraphicalSession())
    return std::nullopt;
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    if (auto uid = UidFromEnv(name))
      return IdentityOf(*uid);
  }
  if (auto uid = OwnerOf(DisplaySocket()))
    return IdentityOf(*uid);
  return IdentityOf(getuid());
}

}  // namespace platform::proc
