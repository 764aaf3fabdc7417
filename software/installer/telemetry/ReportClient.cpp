#include "telemetry/ReportClient.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "system/SystemInfo.h"
#include "telemetry/Envelope.h"
#include "telemetry/EventIds.h"

namespace telemetry {

ReportClient::ReportClient(Options options)
    : options_(std::move(options)),
      scope_(options_.release, Json{{"name", kClientName}, {"version", GetProductVersion()}}),
      queue_(options_.database) {}

ReportClient::~ReportClient() {
  Close();
}

std::error_code ReportClient::Start() {
  const std::error_code error = queue_.Open();
  http_ = std::make_unique<platform::net::AsyncRequests>(options_.ca_bundle);
  {
    std::lock_guard lock(queue_mutex_);
    busy_ = true;  // until earlier runs' envelopes are in the queue
  }
  try {
    thread_ = std::thread([this] {
      std::vector<EnvelopeQueue::Envelope> earlier = queue_.TakeOverEarlierRuns();
      {
        std::lock_guard lock(queue_mutex_);
        // Older than anything this run captured: they go behind it.
        queue_.PushOldest(std::move(earlier));
        busy_ = false;
      }
      queue_cv_.notify_all();
      Run();
    });
  } catch (...) {
    std::lock_guard lock(queue_mutex_);
    busy_ = false;
    throw;
  }
  return error;
}

std::string ReportClient::CaptureEvent(Json event) {
  if (!event.contains("event_id"))
    event["event_id"] = NewEventId();
  if (!event.contains("timestamp"))
    event["timestamp"] = FormatTimestamp(std::chrono::system_clock::now());
  if (!event.contains("platform"))
    event["platform"] = "native";
  scope_.ApplyToEvent(event);
  const std::string id = event["event_id"].get<std::string>();
  Enqueue(id, "event", event);
  return id;
}

void ReportClient::CaptureTransaction(Json transaction) {
  if (!transaction.contains("event_id"))
    transaction["event_id"] = NewEventId();
  transaction["platform"] = "native";
  scope_.ApplyToTransaction(transaction);
  Enqueue(transaction["event_id"].get<std::string>(), "transaction", transaction);
}

void ReportClient::Enqueue(const std::string& id, const std::string& type, const Json& payload) {
  EnvelopeQueue::Envelope envelope =
      queue_.Store(id, RateLimitCategory(type), MakeEnvelope(id, type, payload));
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_)
      return;  // a stored one stays on disk for the next run
    queue_.PushNewest(std::move(envelope));
  }
  queue_cv_.notify_all();
}

void ReportClient::Run() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    if (stopping_)
      return;
    if (queue_.empty()) {
      queue_cv_.wait(lock);
      continue;
    }
    if (Clock::now() < not_before_) {
      queue_cv_.wait_until(lock, not_before_);
      continue;
    }
    EnvelopeQueue::Envelope envelope = queue_.PopNewest();
    busy_ = true;
    lock.unlock();
    const Outcome outcome = Send(envelope);
    lock.lock();
    busy_ = false;
    if (outcome == Outcome::kRetryLater) {
      // The service is out of reach: keep the envelope and try again later.
      queue_.PushNewest(std::move(envelope));
      not_before_ = Clock::now() + options_.retry_delay;
    }
    queue_cv_.notify_all();
  }
}

ReportClient::Outcome ReportClient::Send(const EnvelopeQueue::Envelope& envelope) {
  if (limits_.IsLimited(envelope.category, RateLimits::Clock::now())) {
    EnvelopeQueue::Discard(envelope);  // dropped, not kept for later
    return Outcome::kDone;
  }
  std::string body = envelope.text;
  if (!envelope.file.empty()) {
    std::ifstream in(envelope.file, std::ios::binary);
    if (!in)
      return Outcome::kDone;  // gone (taken by another run)
    std::ostringstream text;
    text << in.rdbuf();
    body = text.str();
  }

  platform::net::AsyncRequest request;
  request.url = options_.dsn.EnvelopeUrl();
  request.method = "POST";
  request.body = std::move(body);
  request.headers = {
      "Content-Type: application/x-sentry-envelope",
      "X-Sentry-Auth: " +
          options_.dsn.AuthHeader(std::string(kClientName) + "/" + GetProductVersion()),
  };
  request.timeout = std::chrono::milliseconds(15000);
  const platform::net::RequestId id = http_->Create(request);
  if (id == 0)
    return Outcome::kRetryLater;

  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    platform::net::AsyncResult result;
  };
  auto shared = std::make_shared<Shared>();
  http_->Start(id, [shared](platform::net::RequestId, const platform::net::AsyncResult& result) {
    std::lock_guard lock(shared->mutex);
    shared->result = result;
    shared->done = true;
    shared->cv.notify_all();
  });
  {
    std::unique_lock lock(shared->mutex);
    // Close aborts the transfer (its completion then never runs) and sets stopping_.
    while (!shared->done) {
      shared->cv.wait_for(lock, std::chrono::milliseconds(50));
      std::lock_guard queue_lock(queue_mutex_);
      if (stopping_)
        return Outcome::kRetryLater;
    }
  }
  const platform::net::AsyncResult& result = shared->result;
  if (!result.transferred)
    return Outcome::kRetryLater;
  const auto header = [&result](const char* name) {
    auto it = result.headers.find(name);
    return it == result.headers.end() ? std::string() : it->second;
  };
  limits_.Update(result.status, header("x-sentry-rate-limits"), header("retry-after"),
                 RateLimits::Clock::now());
  if (result.status >= 500)
    return Outcome::kRetryLater;
  // Taken (2xx), rate limited (429) or refused for good (other 4xx): never sent again.
  EnvelopeQueue::Discard(envelope);
  return Outcome::kDone;
}

bool ReportClient::Flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_mutex_);
  return queue_cv_.wait_for(lock, timeout, [this] {
    return stopping_ || (!busy_ && (queue_.empty() || Clock::now() < not_before_));
  });
}

void ReportClient::Close(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_)
      return;
    closed_ = true;
  }
  if (thread_.joinable())
    Flush(timeout);
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  if (http_)
    http_->Shutdown();
  if (thread_.joinable())
    thread_.join();
  std::lock_guard lock(queue_mutex_);
  queue_.StoreHeld();
  queue_.Release();
}

}  // namespace telemetry
