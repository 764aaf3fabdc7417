#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "platform/net/AsyncRequests.h"

namespace telemetry {

// Fires analytics hits as HTTPS GETs without waiting for them, and tracks the ones in flight
// so that the process can wait a bounded time for them when it ends.
class HitSender {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits on `drained` with `lock` held for at most the duration; the default is a real wait.
  using WaitFn = std::function<void(std::condition_variable_any& drained,
                                    std::shared_lock<std::shared_mutex>& lock,
                                    Clock::duration budget)>;

  static constexpr std::chrono::milliseconds kExitWait{1500};

  // `host` may carry a port; `ca_bundle` is an extra trusted CA file (may be empty).
  HitSender(std::string host, std::string ca_bundle);
  ~HitSender();  // Close(kExitWait)
  HitSender(const HitSender&) = delete;
  HitSender& operator=(const HitSender&) = delete;

  // Starts a GET of https://<host>/<target>. False when the request could not be created or
  // the sender is closed; the answer is never read.
  bool Send(const std::string& target);

  // Waits at most `budget` until no hit is in flight, then aborts the rest; later sends fail.
  // True when everything had completed. Idempotent.
  bool Close(std::chrono::milliseconds budget = kExitWait);

  std::size_t PendingCount() const;

  // Replaces the clock and the wait used by Close, so a test can drive time by hand.
  void SetClockForTesting(std::function<Clock::time_point()> now, WaitFn wait);

 private:
  void OnComplete(platform::net::RequestId id);

  mutable std::shared_mutex host_lock_;
  std::string host_;
  mutable std::shared_mutex pending_lock_;
  std::set<platform::net::RequestId> pending_;
  std::condition_variable_any drained_;
  std::function<Clock::time_point()> now_;
  WaitFn wait_;
  std::mutex close_mutex_;
  std::atomic<bool> closed_{false};  // a send racing Close fails at Create or is dropped
  std::unique_ptr<platform::net::AsyncRequests> http_;
};

// The process-wide sender for the configured analytics host, made on first use. Its exit wait
// is registered with atexit; nullptr only when it could not be made.
HitSender* GlobalHitSender();

// The exit wait of the process-wide sender (at most 1500 ms); safe to call more than once and
// before or without any hit.
void CloseGlobalHitSender();

}  // namespace telemetry
