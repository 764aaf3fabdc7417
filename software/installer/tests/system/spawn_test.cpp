#include "platform/proc/Spawn.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;

// The process's scheduling as the kernel reports it.
struct Priority {
  int policy = -1;
  int nice = 0;
  int io_class = -1;
};

Priority PriorityOf(pid_t pid) {
  Priority priority;
  priority.policy = sched_getscheduler(pid);
  errno = 0;
  priority.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  const long io = syscall(SYS_ioprio_get, kIoprioWhoProcess, pid);
  priority.io_class = io < 0 ? -1 : static_cast<int>(io >> 13);
  return priority;
}

void EndChild(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// With idle_priority the program runs under SCHED_IDLE, nice 19 and the idle I/O class from
// its first instruction (the priority is set before exec, and Spawn returns after exec);
// without it the program keeps ours. RestoreNormalPriority undoes it where the system allows.
TEST(SpawnTest, IdlePriorityAppliesToTheStartedProgram) {
  const std::vector<std::string> argv = {"/bin/sleep", "30"};
  platform::proc::SpawnOptions idle;
  idle.idle_priority = true;
  pid_t pid = 0;
  ASSERT_FALSE(platform::proc::SpawnChild(argv, idle, &pid));
  const Priority lowered = PriorityOf(pid);
  // Raising it back is for root (or a RLIMIT_NICE that allows it) only.
  const bool restored = platform::proc::RestoreNormalPriority(pid);
  const Priority raised = PriorityOf(pid);
  EndChild(pid);
  EXPECT_EQ(lowered.policy, SCHED_IDLE);
  EXPECT_EQ(lowered.nice, 19);
  EXPECT_EQ(lowered.io_class, kIoprioClassIdle);
  if (geteuid() == 0) {
    EXPECT_TRUE(restored);
  }
  if (restored) {
    EXPECT_EQ(raised.policy, SCHED_OTHER);
    EXPECT_EQ(raised.nice, 0);
    EXPECT_NE(raised.io_class, kIoprioClassIdle);
  } else {
    EXPECT_EQ(raised.policy, SCHED_IDLE);
  }

  ASSERT_FALSE(platform::proc::SpawnChild(argv, {}, &pid));
  const Priority kept = PriorityOf(pid);
  EndChild(pid);
  const Priority ours = PriorityOf(getpid());
  EXPECT_EQ(kept.policy, ours.policy);
  EXPECT_EQ(kept.nice, ours.nice);
  EXPECT_NE(kept.policy, SCHED_IDLE);
}

// A detached program gets it too (it is started by a grandchild).
TEST(SpawnTest, IdlePriorityAppliesToADetachedProgram) {
  platform::proc::SpawnOptions idle;
  idle.idle_priority = true;
  idle.null_stdio = true;
  pid_t pid = 0;
  ASSERT_FALSE(platform::proc::SpawnDetached({"/bin/sleep", "30"}, idle, &pid));
  const Priority lowered = PriorityOf(pid);
  kill(pid, SIGKILL);  // not our child: init reaps it
  EXPECT_EQ(lowered.policy, SCHED_IDLE);
  EXPECT_EQ(lowered.nice, 19);
  EXPECT_EQ(lowered.io_class, kIoprioClassIdle);
}

}  // namespace
