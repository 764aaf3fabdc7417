#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/net/AsyncRequests.h"
#include "telemetry/Dsn.h"
#include "telemetry/EnvelopeQueue.h"
#include "telemetry/Json.h"
#include "telemetry/RateLimits.h"
#include "telemetry/ReportScope.h"

namespace telemetry {

// A client of the report service's envelope protocol. Every event or transaction gets the
// scope and becomes one envelope in the queue (on disk where it can be), which one background
// thread posts, newest first, and deletes once the service has taken it (or refused it for
// good, or rate limits drop it). What is not sent when the process ends stays on disk and is
// sent by the next run that starts a client.
class ReportClient {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    Dsn dsn;
    // A private folder (platform::fs::MakePrivateFolder); empty: envelopes are held in memory.
    std::filesystem::path database;
    std::string release;
    std::string ca_bundle;
    std::chrono::milliseconds retry_delay{10000};  // after a failed send, within this run
  };

  static constexpr std::chrono::milliseconds kFlushTimeout{2000};
  static constexpr const char* kClientName = "zelvon.installer";

  explicit ReportClient(Options options);
  ~ReportClient();  // Close(kFlushTimeout)
  ReportClient(const ReportClient&) = delete;
  ReportClient& operator=(const ReportClient&) = delete;

  // Creates and locks this run's folder and starts the sender, which first takes over the
  // envelopes of earlier runs that are no longer running. Without a run folder (the database
  // cannot hold one) the client still sends, from memory, and the error says why.
  std::error_code Start();

  ReportScope& Scope() { return scope_; }

  // Queues an event (message, extra, ...); id, timestamp and platform are added when absent,
  // then the scope. Returns the event id.
  std::string CaptureEvent(Json event);
  // Queues a finished transaction with the scope.
  void CaptureTransaction(Json transaction);

  // Waits until everything queued (earlier runs' envelopes included) is sent, or put aside
  // because the service is down, or the timeout passes. True when nothing is left to send now.
  bool Flush(std::chrono::milliseconds timeout);
  // Flush, then stop the sender (aborting a send in progress) and release the run folder; an
  // envelope held in memory is written there once more so that the next run can send it.
  void Close(std::chrono::milliseconds timeout = kFlushTimeout);

  // This run's folder; empty when the client holds its envelopes in memory.
  const std::filesystem::path& RunFolder() const { return queue_.RunFolder(); }

 private:
  enum class Outcome { kDone, kRetryLater };

  void Enqueue(const std::string& id, const std::string& type, const Json& payload);
  void Run();
  Outcome Send(const EnvelopeQueue::Envelope& envelope);

  const Options options_;
  ReportScope scope_;

  std::mutex queue_mutex_;  // guards queue_ (but for its disk-only calls) and what follows
  std::condition_variable queue_cv_;
  EnvelopeQueue queue_;
  bool busy_ = false;  // sending, or taking over earlier runs' envelopes
  bool stopping_ = false;
  bool closed_ = false;
  Clock::time_point not_before_{};
  RateLimits limits_;

  std::unique_ptr<platform::net::AsyncRequests> http_;
  std::thread thread_;
};

}  // namespace telemetry
