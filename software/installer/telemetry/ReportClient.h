#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fs/PrivateFiles.h"
#include "platform/net/AsyncRequests.h"
#include "telemetry/Dsn.h"
#include "telemetry/RateLimits.h"

namespace telemetry {

using Json = nlohmann::ordered_json;

// A client of the report service's envelope protocol. Every event or transaction becomes
// one envelope, written first into this run's folder of the database and then posted by one
// background thread; it is deleted once the service has taken it (or refused it for good, or
// rate limits drop it). An envelope that cannot be written (a full disk) is held in memory and
// posted from there. What is not sent when the process ends stays on disk and is sent by the
// next run that starts a client. The queue keeps the newest envelopes, at most
// kMaxQueuedEnvelopes and kMaxQueuedBytes, sends the newest first and deletes the oldest beyond
// that. The scope (tags, contexts, user) is merged into every event and transaction.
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
  // Unsent envelopes kept, this run's and those of earlier runs together: a service that stays
  // out of reach must not fill the temporary folder, one report per failed run.
  static constexpr std::size_t kMaxQueuedEnvelopes = 30;
  static constexpr std::uintmax_t kMaxQueuedBytes = 4u << 20;
  static constexpr const char* kClientName = "zelvon.installer";

  explicit ReportClient(Options options);
  ~ReportClient();  // Close(kFlushTimeout)
  ReportClient(const ReportClient&) = delete;
  ReportClient& operator=(const ReportClient&) = delete;

  // Creates and locks this run's folder and starts the sender, which first takes over the
  // envelopes of earlier runs that are no longer running. Without a run folder (the database
  // cannot hold one) the client still sends, from memory, and the error says why.
  std::error_code Start();

  void SetTag(const std::string& key, const std::string& value);
  void RemoveTag(const std::string& key);
  void SetContext(const std::string& name, Json value);
  void SetUser(Json user);

  // Queues an event (message, extra, ...); id, timestamp and platform are added when absent,
  // then release, the scope and the client. Returns the event id.
  std::string CaptureEvent(Json event);
  // Queues a finished transaction; the scope's contexts are added beside its trace context.
  void CaptureTransaction(Json transaction);

  // Waits until everything queued (earlier runs' envelopes included) is sent, or put aside
  // because the service is down, or the timeout passes. True when nothing is left to send now.
  bool Flush(std::chrono::milliseconds timeout);
  // Flush, then stop the sender (aborting a send in progress) and release the run folder; an
  // envelope held in memory is written there once more (a disk that was full may have room
  // again) so that the next run can send it.
  void Close(std::chrono::milliseconds timeout = kFlushTimeout);

  // This run's folder; empty when the client holds its envelopes in memory.
  const std::filesystem::path& RunFolder() const { return run_folder_; }

  // The members the scope adds to an event, as JSON text without the braces (for the crash
  // handler, which cannot build JSON itself).
  std::string EventScopeMembers() const;
  // Called with EventScopeMembers() after every change of the scope.
  void OnScopeChanged(std::function<void(const std::string&)> listener);

 private:
  struct Item {
    std::string id;
    std::filesystem::path file;  // empty: the envelope is only in `body`
    std::string body;            // only for an envelope that could not be written
    std::string category;        // "error" or "transaction"
    std::uintmax_t size = 0;
  };
  enum class Outcome { kDone, kRetryLater };

  void Enqueue(const std::string& id, const std::string& type, const Json& payload);
  void AdoptEarlierRuns();
  void TrimQueueLocked();  // with queue_mutex_ held
  void StoreHeldEnvelopes();
  void Run();
  Outcome Send(const Item& item);
  void ScopeChanged();  // with scope_mutex_ held
  Json ScopeMembersLocked() const;

  Options options_;
  std::filesystem::path run_folder_;
  platform::fs::UniqueFd run_lock_;

  mutable std::mutex scope_mutex_;
  Json tags_ = Json::object();
  Json contexts_ = Json::object();
  Json user_;
  std::function<void(const std::string&)> scope_listener_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<Item> queue_;  // newest first
  std::uintmax_t queued_bytes_ = 0;
  bool busy_ = false;  // sending, or taking over earlier runs' envelopes
  bool stopping_ = false;
  bool closed_ = false;
  Clock::time_point not_before_{};
  RateLimits limits_;

  std::unique_ptr<platform::net::AsyncRequests> http_;
  std::thread thread_;
};

// Random identifiers: 32 hex digits (uuid v4 without dashes) and 16 hex digits.
std::string NewEventId();
std::string NewSpanId();
// RFC 3339 UTC with microseconds, as the service expects timestamps.
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

}  // namespace telemetry
