#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// The licence document, downloaded once on a thread this object owns, and the threads that wait
// for it on behalf of the licence screen (one per opening while it is still pending).
// Destruction stops the waiters first (a stopped waiter neither shows nor reports anything), then
// the download (which ends within about 100 ms of its stop, see DownloadToMemory), and joins them
// all: no thread of it outlives its owner, the main dialog. The close path does not wait for
// them: it ends the process at once (EndProcess), with no library torn down under them.
class LicenceDownload {
 public:
  // Runs `fetch` on the download thread; its answer is the document, empty on any failure.
  using Fetch = std::function<std::string(std::stop_token)>;
  explicit LicenceDownload(Fetch fetch);
  // A document that comes from elsewhere (tests): no download thread.
  explicit LicenceDownload(std::shared_future<std::string> document);
  ~LicenceDownload();
  LicenceDownload(const LicenceDownload&) = delete;
  LicenceDownload& operator=(const LicenceDownload&) = delete;

  const std::shared_future<std::string>& document() const { return document_; }

  // Runs `wait` on a thread of this object's own; its token is stopped when this object goes.
  // Any thread.
  void StartWaiter(std::function<void(std::stop_token)> wait);

 private:
  std::shared_future<std::string> document_;
  std::mutex mutex_;  // waiters_
  std::vector<std::jthread> waiters_;
  std::jthread download_;
};
