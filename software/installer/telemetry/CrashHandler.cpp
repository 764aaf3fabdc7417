#include "telemetry/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/fs/PrivateFiles.h"
#include "telemetry/EventIds.h"

namespace telemetry::crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Everything the handler reads is prepared here beforehand; it never allocates.
struct Prepared {
  std::string event_id;
  std::string temporary_path;  // <run>/<id>.envelope.tmp
  std::string final_path;      // <run>/<id>.envelope
  std::string scope_members;
};

std::mutex g_mutex;                                // writers only
std::deque<std::unique_ptr<Prepared>> g_versions;  // kept alive for a handler reading one
std::atomic<const Prepared*> g_current{nullptr};
std::atomic<bool> g_in_handler{false};
struct sigaction g_previous[kSignalCount];
bool g_installed = false;

void Publish(std::unique_ptr<Prepared> prepared) {
  g_current.store(prepared.get());
  g_versions.push_back(std::move(prepared));
  while (g_versions.size() > 16)
    g_versions.pop_front();
}

// --- async-signal-safe output --------------------------------------------------------------
// The shared file helpers allocate and make temporary names, which a signal handler must not:
// this path writes with write(2) alone into a name prepared beforehand.

struct Writer {
  int fd;
  void Raw(const char* text, std::size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(fd, text, length);
      if (n <= 0)
        return;
      text += n;
      length -= static_cast<std::size_t>(n);
    }
  }
  void Text(const char* text) { Raw(text, ::strlen(text)); }
  void Unsigned(std::uint64_t value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char out[24];
    for (int i = 0; i < n; ++i)
      out[i] = digits[n - 1 - i];
    Raw(out, static_cast<std::size_t>(n));
  }
  void Hex(std::uintptr_t value) {
    char out[2 + 2 * sizeof value];
    out[0] = '0';
    out[1] = 'x';
    for (std::size_t i = 0; i < 2 * sizeof value; ++i)
      out[2 + i] = "0123456789abcdef"[(value >> (4 * (2 * sizeof value - 1 - i))) & 0xF];
    Raw(out, sizeof out);
  }
};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
  }
  return "SIGNAL";
}

const char* SignalText(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "Segmentation fault";
    case SIGBUS:
      return "Bus error";
    case SIGILL:
      return "Illegal instruction";
    case SIGFPE:
      return "Floating point exception";
    case SIGABRT:
      return "Abort";
    case SIGTRAP:
      return "Trace trap";
  }
  return "Fatal signal";
}

void WriteCrashEnvelope(const Prepared& prepared, int signal) {
  platform::fs::UniqueFd fd(::open(prepared.temporary_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return;
  Writer out{fd.get()};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The item has no length: its payload is one line, ended by the newline.
  out.Text("{\"event_id\":\"");
  out.Text(prepared.event_id.c_str());
  out.Text("\"}\n{\"type\":\"event\"}\n{\"event_id\":\"");
  out.Text(prepared.event_id.c_str());
  out.Text("\",\"timestamp\":");
  out.Unsigned(static_cast<std::uint64_t>(now.tv_sec));
  out.Text(".");
  char millis[3] = {static_cast<char>('0' + now.tv_nsec / 100000000),
                    static_cast<char>('0' + now.tv_nsec / 10000000 % 10),
                    static_cast<char>('0' + now.tv_nsec / 1000000 % 10)};
  out.Raw(millis, 3);
  out.Text(",\"platform\":\"native\",\"level\":\"fatal\",");
  if (!prepared.scope_members.empty()) {
    out.Raw(prepared.scope_members.data(), prepared.scope_members.size());
    out.Text(",");
  }
  out.Text("\"exception\":{\"values\":[{\"type\":\"");
  out.Text(SignalName(signal));
  out.Text("\",\"value\":\"");
  out.Text(SignalText(signal));
  out.Text(
      "\",\"mechanism\":{\"type\":\"signalhandler\",\"synthetic\":true,\"handled\":false,"
      "\"meta\":{\"signal\":{\"number\":");
  out.Unsigned(static_cast<std::uint64_t>(signal));
  out.Text(",\"name\":\"");
  out.Text(SignalName(signal));
  out.Text("\"}}},\"stacktrace\":{\"frames\":[");
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  // Outermost caller first, the crashing frame last.
  for (int i = count - 1; i >= 0; --i) {
    out.Text("{\"instruction_addr\":\"");
    out.Hex(reinterpret_cast<std::uintptr_t>(frames[i]));
    out.Text(i > 0 ? "\"}," : "\"}");
  }
  out.Text("]}}]}}\n");
  fd.Reset();
  ::rename(prepared.temporary_path.c_str(), prepared.final_path.c_str());
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const Prepared* prepared = g_current.load();
  if (prepared != nullptr && !g_in_handler.exchange(true))
    WriteCrashEnvelope(*prepared, signal);
  // Hand the signal back to whoever handled it before us (or the default action).
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal)
      ::sigaction(signal, &g_previous[i], nullptr);
  }
  errno = saved_errno;
  // A fault repeats when the instruction runs again; a sent signal has to be sent again.
  if (info == nullptr || info->si_code <= 0)
    ::raise(signal);
}

}  // namespace

void Install(const std::filesystem::path& run_folder) {
  std::lock_guard lock(g_mutex);
  auto prepared = std::make_unique<Prepared>();
  const Prepared* current = g_current.load();
  prepared->event_id = NewEventId();
  prepared->final_path = (run_folder / (prepared->event_id + ".envelope")).string();
  prepared->temporary_path = prepared->final_path + ".tmp";
  if (current != nullptr)
    prepared->scope_members = current->scope_members;
  Publish(std::move(prepared));
  if (g_installed)
    return;
  g_installed = true;
  // backtrace loads its unwinder on first use, which allocates: do that now, not in a crash.
  void* warm[2];
  ::backtrace(warm, 2);
  // A stack overflow needs a stack of its own to run the handler on. AddressSanitizer gives
  // every thread one of its own and unmaps it when the thread ends, so it must not be replaced.
#if !defined(__SANITIZE_ADDRESS__)
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
#endif
  struct sigaction action {};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i)
    ::sigaction(kSignals[i], &action, &g_previous[i]);
}

void PublishScope(const std::string& members) {
  std::lock_guard lock(g_mutex);
  const Prepared* current = g_current.load();
  if (current == nullptr)
    return;
  auto prepared = std::make_unique<Prepared>(*current);
  prepared->scope_members = members;
  Publish(std::move(prepared));
}

}  // namespace telemetry::crash
