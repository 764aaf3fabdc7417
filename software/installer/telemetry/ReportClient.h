#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "platform/net/AsyncRequests.h"
#include "telemetry/Dsn.h"
#include "telemetry/RateLimits.h"

namespace telemetry {

using Json = nlohmann::ordered_json;

// A client of the report service's envelope protocol. Every event or transaction becomes
// one envelope, written first into this run's folder of the database and then posted by one
// background thread; it is deleted once the service has taken it (or refused it for good, or
// rate limits drop it). What is not sent when the process ends stays on disk and is sent by
// the next run that starts reporting. The scope (tags, contexts, user) is merged into every
// event and transaction.
class ReportClient {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    Dsn dsn;
    std::filesystem::path database;  // a private folder (see PreparePrivateFolder)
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

  // Creates and locks this run's folder, takes over the envelopes of earlier runs that are no
  // longer running, and starts the sender.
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

  // Waits until everything queued is sent (or put aside because the service is down) or the
  // timeout passes. True when nothing is left to send now.
  bool Flush(std::chrono::milliseconds timeout);
  // Flush, then stop the sender (aborting a send in progress) and release the run folder.
  void Close(std::chrono::milliseconds timeout = kFlushTimeout);

  const std::filesystem::path& RunFolder() const { return run_folder_; }

  // The members the scope adds to an event, as JSON text without the braces (for the crash
  // handler, which cannot build JSON itself).
  std::string EventScopeMembers() const;
  // Called with EventScopeMembers() after every change of the scope.
  void OnScopeChanged(std::function<void(const std::string&)> listener);

  // Creates `folder` (0700) or accepts an existing one that is a real folder owned by us,
  // narrowing its permissions to 0700.
  static std::error_code PreparePrivateFolder(const std::filesystem::path& folder);

 private:
  struct Item {
    std::filesystem::path file;
    std::string category;  // "error" or "transaction"
  };
  enum class Outcome { kDone, kRetryLater };

  void Enqueue(const std::string& id, const std::string& type, const Json& payload);
  void AdoptEarlierRuns();
  void Run();
  Outcome Send(const Item& item);
  void ScopeChanged();  // with scope_mutex_ held
  Json ScopeMembersLocked() const;

  Options options_;
  std::filesystem::path run_folder_;
  int run_lock_fd_ = -1;

  mutable std::mutex scope_mutex_;
  Json tags_ = Json::object();
  Json contexts_ = Json::object();
  Json user_;
  std::function<void(const std::string&)> scope_listener_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<Item> queue_;
  bool busy_ = false;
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
// Writes `bytes` to `path` through a temporary file (0600, never through a link) and a rename.
std::error_code WritePrivateFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace telemetry
