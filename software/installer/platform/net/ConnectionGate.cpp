#include "platform/net/ConnectionGate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform::net {
namespace {

std::mutex g_mutex;
std::condition_variable g_opened;
std::atomic<bool> g_held{false};
bool g_released = false;  // guarded by g_mutex
std::chrono::steady_clock::time_point g_until;

}  // namespace

void HoldConnections(std::chrono::milliseconds limit) {
  std::lock_guard lock(g_mutex);
  if (g_released)
    return;
  g_until = std::chrono::steady_clock::now() + limit;
  g_held = true;
}

void ReleaseConnections() {
  {
    std::lock_guard lock(g_mutex);
    g_released = true;
    g_held = false;
  }
  g_opened.notify_all();
}

void WaitBeforeConnecting() {
  if (!g_held.load(std::memory_order_acquire))
    return;
  std::unique_lock lock(g_mutex);
  g_opened.wait_until(lock, g_until, [] { return !g_held.load(); });
}

}  // namespace platform::net
