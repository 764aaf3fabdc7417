#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// Fire-and-forget HTTPS requests on one background thread (the system's libcurl, its multi
// interface). Certificates are always verified, as for HttpDownload.
namespace platform::net {

struct CurlApi;

struct AsyncRequest {
  std::string url;                   // must be https://
  std::string method = "GET";        // "GET" or "POST"
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
  std::chrono::milliseconds timeout{30000};
};

struct AsyncResult {
  bool transferred = false;  // a response arrived (any status)
  long status = 0;           // HTTP status; 0 without a response
  std::string error;         // transport error text when not transferred
  // Response headers, names in lower case; a repeated header keeps its last value.
  std::map<std::string, std::string> headers;
};

using RequestId = std::uint64_t;
// Runs on the background thread when the request has ended. It must not call Shutdown.
using Completion = std::function<void(RequestId, const AsyncResult&)>;

class AsyncRequests {
 public:
  // `ca_bundle`: an extra CA file, as GetSettings::ca_file; empty for none. Without a libcurl
  // on the system every Create fails.
  explicit AsyncRequests(std::string ca_bundle = {});
  ~AsyncRequests();  // Shutdown()
  AsyncRequests(const AsyncRequests&) = delete;
  AsyncRequests& operator=(const AsyncRequests&) = delete;

  // Prepares a request without starting it. 0 when it cannot be made (not https, no handle,
  // already shut down).
  RequestId Create(const AsyncRequest& request);
  // Starts a created request; `done` runs once on the background thread when it ends. An
  // unknown id is ignored.
  void Start(RequestId id, Completion done);
  // Aborts what is still in flight (their completions never run), stops the thread. Later
  // Create calls fail. Idempotent.
  void Shutdown();

 private:
  struct Transfer;
  void Run();
  void FinishTransfer(void* easy, int code);

  std::string ca_bundle_;
  const CurlApi* curl_ = nullptr;
  void* multi_ = nullptr;
  std::mutex mutex_;
  bool stopping_ = false;
  std::stop_source stop_;  // requested by Shutdown, for what the thread waits on
  RequestId next_id_ = 1;
  std::map<RequestId, std::unique_ptr<Transfer>> created_;
  std::vector<RequestId> to_start_;
  std::map<RequestId, std::unique_ptr<Transfer>> running_;  // owned by the thread
  std::thread thread_;
};

}  // namespace platform::net
