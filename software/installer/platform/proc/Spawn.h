#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// Starting programs: always from an argument vector, never through a shell.
namespace platform::proc {

// A user the child becomes before exec (supplementary groups, gid, then uid).
struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::filesystem::path home;
  std::string shell;
};

struct SpawnOptions {
  std::filesystem::path working_dir;    // empty: inherit
  std::optional<UserIdentity> as_user;  // drop to this user; needs root
  bool null_stdio = false;              // standard input and output go to /dev/null
  // The program runs at idle priority for the processor (SCHED_IDLE, nice 19) and for I/O (the
  // idle class), so it only takes time nobody else wants. Best effort: a call the system
  // refuses does not stop the program.
  bool idle_priority = false;
  // SpawnChild only: the program is killed (SIGKILL) when the thread that started it ends, the
  // installer's death included, so that it never outlives its caller.
  bool die_with_parent = false;
};

// A started program keeps no descriptor of ours beyond 0, 1 and 2. As another user (`as_user`)
// it gets an environment built for that user (DesktopSession.h), none of ours.

// Starts argv[0] (a path) detached: in its own session, reparented away from us, never waited
// for and never a zombie. Returns once exec has succeeded or failed; a failed exec returns
// its errno (system category). `pid` receives the started process id.
std::error_code SpawnDetached(const std::vector<std::string>& argv,
                              const SpawnOptions& options,
                              pid_t* pid = nullptr);

// Gives a process started with idle_priority the normal priority back (SCHED_OTHER, nice 0,
// the default I/O class), so that one about to be killed is not left waiting for a free
// processor before it can end. Only root (or a RLIMIT_NICE that allows it) may raise a
// priority: false when the system refuses.
bool RestoreNormalPriority(pid_t pid);

// Starts argv[0] as a direct child that the caller waits for (waitpid).
std::error_code SpawnChild(const std::vector<std::string>& argv,
                           const SpawnOptions& options,
                           pid_t* pid);

}  // namespace platform::proc
