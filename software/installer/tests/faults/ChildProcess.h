#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace faults {

// Runs `body` in a forked child whose files may grow to at most `max_file_bytes` (a write past
// it fails with EFBIG, as on a full disk), and returns what `body` returned (0..255), or -1
// when the child did not exit normally. The child ends with _exit, so no test state is torn
// down twice.
inline int RunWithFileSizeLimit(rlim_t max_file_bytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{max_file_bytes, max_file_bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(255);
    _exit(body() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace faults
