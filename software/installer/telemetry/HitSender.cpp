#include "telemetry/HitSender.h"

#include <chrono>
#include <cstdlib>

#include "system/Config.h"

namespace telemetry {

HitSender::HitSender(std::string host, std::string ca_bundle)
    : host_(std::move(host)),
      now_([] { return Clock::now(); }),
      wait_([](std::condition_variable_any& drained,
               std::shared_lock<std::shared_mutex>& lock,
               Clock::duration budget) { drained.wait_for(lock, budget); }),
      http_(std::make_unique<platform::net::AsyncRequests>(std::move(ca_bundle))) {}

HitSender::~HitSender() {
  Close();
}

bool HitSender::Send(const std::string& target) {
  std::string host;
  {
    std::shared_lock lock(host_lock_);
    host = host_;
  }
  if (closed_.load())
    return false;
  platform::net::AsyncRequest request;
  request.url = "https://" + host + "/" + target;
  // The hit must reach the collector: no cache on the way may answer it.
  request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
  const platform::net::RequestId id = http_->Create(request);
  if (id == 0)
    return false;
  {
    std::unique_lock lock(pending_lock_);
    pending_.insert(id);
  }
  http_->Start(id, [this](platform::net::RequestId done, const platform::net::AsyncResult&) {
    // Status, transport errors and the body are of no interest: the hit is over either way.
    OnComplete(done);
  });
  return true;
}

void HitSender::OnComplete(platform::net::RequestId id) {
  std::unique_lock lock(pending_lock_);
  if (pending_.erase(id) == 0)
    return;
  if (pending_.empty())
    drained_.notify_all();
}

bool HitSender::Close(std::chrono::milliseconds budget) {
  std::lock_guard close_lock(close_mutex_);
  if (closed_.exchange(true))
    return true;
  bool drained = false;
  {
    std::shared_lock lock(pending_lock_);
    const Clock::time_point deadline = now_() + budget;
    for (;;) {
      if (pending_.empty()) {
        drained = true;
        break;
      }
      const Clock::time_point now = now_();
      if (now >= deadline)
        break;
      wait_(drained_, lock, deadline - now);
    }
  }
  http_->Shutdown();
  return drained;
}

std::size_t HitSender::PendingCount() const {
  std::shared_lock lock(pending_lock_);
  return pending_.size();
}

void HitSender::SetClockForTesting(std::function<Clock::time_point()> now, WaitFn wait) {
  std::lock_guard close_lock(close_mutex_);
  now_ = std::move(now);
  wait_ = std::move(wait);
}

namespace {

HitSender* MakeGlobalHitSender() {
  try {
    const Config& config = GetConfig();
    // Never destroyed: a hit raised by a thread that outlives static destruction still finds
    // a (closed) sender. The exit wait runs from atexit instead.
    auto* sender = new HitSender(config.analytics_host, config.ca_bundle);
    std::atexit(&CloseGlobalHitSender);
    return sender;
  } catch (...) {
    return nullptr;
  }
}

HitSender* g_sender_for_close = nullptr;
std::once_flag g_sender_once;

}  // namespace

HitSender* GlobalHitSender() {
  std::call_once(g_sender_once, [] { g_sender_for_close = MakeGlobalHitSender(); });
  return g_sender_for_close;
}

void CloseGlobalHitSender() {
  // Only a sender that exists is waited for; this never creates one.
  HitSender* sender = nullptr;
  std::call_once(g_sender_once, [] {});
  sender = g_sender_for_close;
  if (sender != nullptr)
    sender->Close();
}

}  // namespace telemetry
