#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Installer/SingleInstance.h"
#include "system/WindowsCategory.h"
#include "tests/faults/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 65534;

using Holder = faults::HeldChild;

char TakeInChild() {
  SingleInstanceGuard held;
  std::error_code error;
  const bool taken = TakeSingleInstanceLock(held, error);
  // Kept until the process ends.
  (void)held.socket.Release();
  (void)held.lock_file.Release();
  return taken ? 'y' : error == WindowsError(EEXIST) ? 'e' : 'n';
}

// Binds the guard's name as another account would, listening or not.
char Squat(const std::string& name, bool listening) {
  if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0)
    return 'u';
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
    return 'b';
  if (listening && listen(fd, 4) != 0)
    return 'l';
  return 's';
}

// One guard per user whatever the environment says: a run with a runtime folder and one
// without, or with another temporary folder, meet the same guard. It is closed on exec, and a
// killed holder frees it.
TEST(SingleInstanceTest, OnePerUserAndFreedWhenTheHolderDies) {
  Holder first;
  setenv("XDG_RUNTIME_DIR", fs::temp_directory_path().c_str(), 1);
  ASSERT_EQ(first.Start(TakeInChild), 'y');

  for (const bool with_runtime : {true, false}) {
    if (with_runtime) {
      setenv("XDG_RUNTIME_DIR", "/nonexistent/run", 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    SingleInstanceGuard held;
    std::error_code error;
    EXPECT_FALSE(TakeSingleInstanceLock(held, error)) << with_runtime;
    EXPECT_EQ(error, WindowsError(EEXIST)) << with_runtime;
    EXPECT_FALSE(held);
  }

  first.Kill();
  SingleInstanceGuard held;
  std::error_code error;
  ASSERT_TRUE(TakeSingleInstanceLock(held, error)) << error.message();
  ASSERT_TRUE(held.socket);
  EXPECT_EQ(fcntl(held.socket.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  if (held.lock_file) {
    EXPECT_EQ(fcntl(held.lock_file.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  Holder second;
  EXPECT_EQ(second.Start(TakeInChild), 'e');
}

// Another account squatting on the name (listening, or only bound) blocks nobody: the guard
// falls back to a lock file in a folder of this user's own, which still keeps a second run of
// ours out.
TEST(SingleInstanceTest, NameSquattedByAnotherAccount) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as a second account";
  const std::string lock_path = SingleInstanceLockPath();
  ASSERT_FALSE(lock_path.empty());
  const bool lock_file_existed = fs::exists(lock_path);
  const std::string name = SingleInstanceName();
  for (const bool listening : {true, false}) {
    Holder squatter;
    ASSERT_EQ(squatter.Start([&] { return Squat(name, listening); }), 's') << listening;
    SingleInstanceGuard held;
    std::error_code error;
    ASSERT_TRUE(TakeSingleInstanceLock(held, error)) << listening << " " << error.message();
    EXPECT_TRUE(held.lock_file) << listening;
    Holder second;
    EXPECT_EQ(second.Start(TakeInChild), 'e') << listening;
  }
  if (!lock_file_existed)
    fs::remove(lock_path);
}

// A run of ours that took the guard while the name was squatted keeps later runs out after the
// squatter lets the name go: they find the name free, but the lock file held.
TEST(SingleInstanceTest, NameLetGoBySquatterStillKeepsSecondRunOut) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as a second account";
  const std::string lock_path = SingleInstanceLockPath();
  ASSERT_FALSE(lock_path.empty());
  const bool lock_file_existed = fs::exists(lock_path);
  Holder squatter;
  ASSERT_EQ(squatter.Start([&] { return Squat(SingleInstanceName(), true); }), 's');
  Holder first;
  ASSERT_EQ(first.Start(TakeInChild), 'y');
  squatter.Kill();
  Holder second;
  EXPECT_EQ(second.Start(TakeInChild), 'e');
  first.Kill();
  if (!lock_file_existed)
    fs::remove(lock_path);
}

}  // namespace
