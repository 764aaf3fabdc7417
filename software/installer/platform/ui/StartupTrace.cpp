#include "platform/ui/StartupTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "platform/fs/UniqueFd.h"

namespace platform::ui {
namespace {

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// When this process started, in seconds of CLOCK_BOOTTIME (field 22 of /proc/self/stat, in
// clock ticks); negative when unknown.
double ProcessStart() {
  const platform::fs::UniqueFd fd(open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  if (!fd)
    return -1;
  char text[1024] = {};
  const ssize_t got = read(fd.get(), text, sizeof text - 1);
  if (got <= 0)
    return -1;
  // The command name (field 2) may hold blanks and parentheses; the fields after it do not.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr)
    return -1;
  ++at;
  for (int field = 3; field < 22 && at != nullptr; ++field)
    at = std::strchr(at + 1, ' ');
  if (at == nullptr)
    return -1;
  const unsigned long long ticks = std::strtoull(at + 1, nullptr, 10);
  const long per_second = sysconf(_SC_CLK_TCK);
  return per_second > 0 ? static_cast<double>(ticks) / static_cast<double>(per_second) : -1;
}

bool TraceWanted() {
  const char* value = std::getenv("ZELVON_TRACE_STARTUP");
  return value != nullptr && std::string_view(value) == "1";
}

std::once_flag g_read;
std::atomic<bool> g_pending{false};
std::atomic<bool> g_drawn_pending{false};
std::atomic<void (*)()> g_on_frame{nullptr};

void WriteLine(const char* what, const char* after = "") {
  const double monotonic = Seconds(CLOCK_MONOTONIC);
  const double since_boot = Seconds(CLOCK_BOOTTIME);
  const double start = ProcessStart();
  const double elapsed_ms = start < 0 ? -1 : (since_boot - start) * 1000;
  std::fprintf(stderr, "startup: %s %.1f ms (monotonic %.6f)%s\n", what, elapsed_ms, monotonic,
               after);
  std::fflush(stderr);
}

// Writes the trace lines when the variable asks for them.
void TraceFrame(bool drawn) {
  std::call_once(g_read, [] { g_pending = TraceWanted(); });
  if (g_pending.load(std::memory_order_relaxed) && g_pending.exchange(false)) {
    WriteLine("first frame", drawn ? "" : " picture");
    if (drawn)
      WriteLine("drawn frame");
    else
      g_drawn_pending = true;
    return;
  }
  if (drawn && g_drawn_pending.load(std::memory_order_relaxed) && g_drawn_pending.exchange(false))
    WriteLine("drawn frame");
}

}  // namespace

void NoteFrameShown(bool drawn) {
  TraceFrame(drawn);
  if (drawn && g_on_frame.load(std::memory_order_relaxed) != nullptr) {
    if (void (*call)() = g_on_frame.exchange(nullptr))
      call();
  }
}

void CallOnFirstFrame(void (*call)()) {
  g_on_frame = call;
}

void RestartStartupTraceForTesting() {
  std::call_once(g_read, [] {});
  g_pending = TraceWanted();
  g_drawn_pending = false;
}

}  // namespace platform::ui
