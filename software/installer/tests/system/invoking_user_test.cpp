#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/proc/InvokingUser.h"

// Under sudo or pkexec the installer becomes the invoking user for good, with that user's
// passwd home instead of root's folders.
namespace {

constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child; its exit status (0: every check held, else the first failed
// check's number), -1 when it did not exit.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

void RootsEnvironment() {
  setenv("HOME", "/root", 1);
  setenv("XDG_DATA_HOME", "/root/.local/share", 1);
  setenv("XDG_CONFIG_HOME", "/root/.config", 1);
  setenv("XDG_RUNTIME_DIR", "/run/user/0", 1);
  setenv("DISPLAY", ":5", 1);
  setenv("LANG", "cs_CZ.UTF-8", 1);
  unsetenv("SUDO_UID");
  unsetenv("PKEXEC_UID");
}

// sudo (SUDO_UID) and pkexec (PKEXEC_UID): every id becomes the user's, root cannot be had back,
// root's supplementary groups are gone, HOME is the passwd home and root's XDG folders are
// dropped while the display and locale stay.
TEST(InvokingUserTest, BecomesTheInvokingUserForGood) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root";
  const passwd* nobody = getpwuid(kNobody);
  ASSERT_NE(nobody, nullptr);
  const std::string home = nobody->pw_dir;
  for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
    SCOPED_TRACE(variable);
    EXPECT_EQ(InChild([&] {
                RootsEnvironment();
                setenv(variable, std::to_string(kNobody).c_str(), 1);
                if (platform::proc::BecomeInvokingUser())
                  return 1;
                uid_t r, e, s;
                gid_t gr, ge, gs;
                if (getresuid(&r, &e, &s) != 0 || r != kNobody || e != kNobody || s != kNobody)
                  return 2;
                if (getresgid(&gr, &ge, &gs) != 0 || gr != nobody->pw_gid || ge != gr || gs != gr)
                  return 3;
                if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0)
                  return 4;
                std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
                const int count = getgroups(static_cast<int>(groups.size()), groups.data());
                for (int i = 0; i < count; ++i)
                  if (groups[i] == 0)
                    return 5;
                const char* now_home = std::getenv("HOME");
                if (now_home == nullptr || home != now_home)
                  return 6;
                for (const char* dropped : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                                            "SUDO_UID", "PKEXEC_UID"})
                  if (std::getenv(dropped) != nullptr)
                    return 7;
                if (std::getenv("DISPLAY") == nullptr || std::getenv("LANG") == nullptr)
                  return 8;
                return 0;
              }),
              0);
  }
}

// Root with no invoking user, or root that ran sudo from root, stays root; an invoking user
// without an account is an error, and the process is still root for its caller to stop.
TEST(InvokingUserTest, StaysRootWithoutAnInvokingUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root";
  struct Row {
    const char* what;
    const char* sudo_uid;
    bool fails;
  };
  const Row rows[] = {
      {"no SUDO_UID", nullptr, false},
      {"sudo from root", "0", false},
      {"not a number", "65534x", false},
      {"no such account", "64917", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.fails) {
      ASSERT_EQ(getpwuid(64917), nullptr);
    }
    EXPECT_EQ(InChild([&] {
                RootsEnvironment();
                if (row.sudo_uid != nullptr)
                  setenv("SUDO_UID", row.sudo_uid, 1);
                const bool failed = static_cast<bool>(platform::proc::BecomeInvokingUser());
                if (failed != row.fails)
                  return 1;
                if (getuid() != 0 || geteuid() != 0)
                  return 2;
                const char* home = std::getenv("HOME");
                return home != nullptr && std::string(home) == "/root" ? 0 : 3;
              }),
              0);
  }
}

}  // namespace
