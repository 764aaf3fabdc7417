#include "Installer/LicenceDownload.h"

#include <utility>

LicenceDownload::LicenceDownload(Fetch fetch) {
  std::promise<std::string> promise;
  document_ = promise.get_future().share();
  download_ = std::jthread([fetch = std::move(fetch), promise = std::move(promise)](
                               std::stop_token stop) mutable { promise.set_value(fetch(stop)); });
}

LicenceDownload::LicenceDownload(std::shared_future<std::string> document)
    : document_(std::move(document)) {}

LicenceDownload::~LicenceDownload() {
  // The waiters hear of the stop before a stopped download can answer, so none of them takes
  // that empty answer for a failed download.
  std::vector<std::jthread> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (std::jthread& waiter : waiters)
    waiter.request_stop();
  download_.request_stop();
  waiters.clear();
  download_ = std::jthread();
}

void LicenceDownload::StartWaiter(std::function<void(std::stop_token)> wait) {
  std::lock_guard lock(mutex_);
  waiters_.emplace_back(std::move(wait));
}
