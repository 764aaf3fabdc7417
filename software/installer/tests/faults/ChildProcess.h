#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <utility>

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
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(255);
    _exit(body() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A forked process that runs `body` and then waits until the test ends it, so that whatever
// `body` took (a lock, a socket name, files as another account) stays held meanwhile. Start
// returns `body`'s one-byte answer, 0 when the child could not give one. Start it while the test
// has no other thread (before a server starts): a child forked beside a thread that holds the
// allocator's lock would wait on it for ever.
class HeldChild {
 public:
  HeldChild() = default;
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;
  ~HeldChild() { Kill(); }

  char Start(const std::function<char()>& body) {
    int ready[2];
    if (pipe(ready) != 0)
      return 0;
    if (pipe(release_) != 0) {
      close(ready[0]);
      close(ready[1]);
      return 0;
    }
    pid_ = fork();
    if (pid_ == 0) {
      char byte = body();
      if (write(ready[1], &byte, 1) != 1)
        _exit(2);
      if (read(release_[0], &byte, 1) < 0)
        _exit(2);
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char byte = 0;
    if (pid_ < 0 || read(ready[0], &byte, 1) != 1)
      byte = 0;
    close(ready[0]);
    return byte;
  }
  // Ends the process the hard way: nothing it held may need a clean exit.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (release_[1] >= 0)
      close(release_[1]);
    pid_ = -1;
    release_[1] = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

}  // namespace faults
