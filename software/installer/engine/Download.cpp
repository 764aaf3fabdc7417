#include "engine/Download.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ContentRange.h"
#include "engine/MemorySink.h"
#include "engine/NetCategory.h"
#include "platform/net/ConnectionGate.h"
#include "platform/net/HttpDownload.h"
#include "system/Config.h"

namespace {

constexpr int kAttempts = 30;
constexpr std::chrono::milliseconds kPause{500};
constexpr std::chrono::milliseconds kTimeout{1500};
constexpr std::uint64_t kReadSize = 256 * 1024;
constexpr std::chrono::seconds kMinRateWindow{30};
// A span fetched ahead: more patient than the download (it stops once the package is whole).
constexpr int kRangeAttempts = 5;
constexpr std::chrono::milliseconds kRangeTimeout{5000};
constexpr std::chrono::milliseconds kRangePause{100};
// A testing knob, read from the environment: a shorter minimum-rate window (in seconds) so
// that the fault suite need not wait 30 s for a trickling server. It can only shorten it.
constexpr const char* kMinRateWindowKnob = "ZELVON_TESTING_MIN_RATE_WINDOW_SECONDS";

std::mutex pause_mutex;
std::function<void(std::chrono::milliseconds)> pause_for_testing;
std::atomic<std::int64_t> min_rate_window_for_testing{0};

// Sleeps `duration` against the steady clock, or less when the stop is requested.
void Pause(std::chrono::milliseconds duration, std::stop_token stop) {
  {
    std::lock_guard lock(pause_mutex);
    if (pause_for_testing) {
      pause_for_testing(duration);
      return;
    }
  }
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
}

bool IsHttpsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size())
    return false;
  return std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

std::chrono::seconds MinRateWindow() {
  if (const std::int64_t seconds = min_rate_window_for_testing.load(); seconds > 0) {
    return std::chrono::seconds(seconds);
  }
  if (const char* knob = std::getenv(kMinRateWindowKnob); knob != nullptr) {
    const long seconds = std::strtol(knob, nullptr, 10);
    if (seconds > 0 && seconds < kMinRateWindow.count())
      return std::chrono::seconds(seconds);
  }
  return kMinRateWindow;
}

platform::net::GetSettings Settings(std::stop_token stop) {
  platform::net::GetSettings settings;
  settings.user_agent = "Installer";
  settings.connect_timeout = kTimeout;
  settings.receive_timeout = kTimeout;
  settings.min_rate_window = MinRateWindow();
  settings.max_block = kReadSize;
  settings.ca_file = GetConfig().ca_bundle;
  settings.stop = std::move(stop);
  return settings;
}

}  // namespace

ByteBuffer DownloadToMemory(std::string_view url,
                            std::error_code& error,
                            std::stop_token stop,
                            ProgressIndicator* progress,
                            const DownloadLimits& limits,
                            std::string* sha512,
                            BodyWatcher* watcher) {
  if (sha512 != nullptr)
    sha512->clear();
  if (!IsHttpsUrl(url)) {
    error = NetError(net_errc::kInvalidUrl);
    return {};
  }
  const platform::net::GetSettings settings = Settings(stop);
  MemorySink sink(stop, progress, limits.expected_size, limits.max_size, watcher);
  if (sha512 != nullptr)
    sink.HashBody();
  // Attempts in a row that did not move the body on; one that does starts the count again.
  int idle_attempts = 0;
  for (;;) {
    const std::vector<std::string> headers = sink.BeginAttempt();
    const platform::net::GetResult result = platform::net::Get(url, settings, sink, headers);
    idle_attempts = sink.Moved() ? 0 : idle_attempts + 1;
    if (!sink.WorthAnotherAttempt(result) || idle_attempts >= kAttempts) {
      ByteBuffer body = sink.Finish(result, error);
      if (sha512 != nullptr)
        *sha512 = sink.Sha512Base64();
      return body;
    }
    Pause(kPause, stop);
    if (stop.stop_requested())
      return {};
  }
}

namespace {

// One span of a body: a 206 with exactly the Content-Range and Content-Length asked for.
class RangeSink final : public platform::net::ResponseSink {
 public:
  RangeSink(std::uint64_t first, std::uint64_t last, std::uint64_t total, std::string validator)
      : first_(first), last_(last), total_(total), validator_(std::move(validator)) {}

  bool OnResponse(const platform::net::ResponseHead& head) override {
    bytes_.clear();
    etag_ = head.etag;
    usable_ = head.status == 206 && SameEntity(head.etag, validator_) &&
              IsSpanOfBody(head.content_range, first_, last_, total_) &&
              head.content_length == static_cast<std::int64_t>(last_ - first_ + 1);
    if (usable_)
      bytes_.reserve(static_cast<std::size_t>(last_ - first_ + 1));
    return usable_;
  }
  bool OnBody(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > last_ - first_ + 1 - bytes_.size())
      return usable_ = false;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }

  bool usable() const { return usable_; }
  bool complete() const { return usable_ && bytes_.size() == last_ - first_ + 1; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }
  const std::string& etag() const { return etag_; }

 private:
  std::uint64_t first_;
  std::uint64_t last_;
  std::uint64_t total_;
  std::string validator_;
  std::string etag_;
  bool usable_ = false;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> DownloadRange(std::string_view url,
                                        std::uint64_t first,
                                        std::uint64_t last,
                                        std::uint64_t total,
                                        const std::string& validator,
                                        std::stop_token stop,
                                        std::string* etag) {
  if (etag != nullptr)
    etag->clear();
  if (!IsHttpsUrl(url) || first > last || last >= total)
    return {};
  // A span is asked for while the download fills the link: a new connection's first packets
  // may wait behind it, or be dropped and sent again after a second.
  platform::net::GetSettings settings = Settings(stop);
  settings.connect_timeout = kRangeTimeout;
  settings.receive_timeout = kRangeTimeout;
  std::vector<std::string> headers = {"Range: bytes=" + std::to_string(first) + "-" +
                                      std::to_string(last)};
  if (!validator.empty())
    headers.push_back("If-Range: " + validator);
  for (int attempt = 1; attempt <= kRangeAttempts && !stop.stop_requested(); ++attempt) {
    RangeSink sink(first, last, total, validator);
    const platform::net::GetResult result = platform::net::Get(url, settings, sink, headers);
    if (sink.complete() && !result.stopped) {
      if (etag != nullptr)
        *etag = sink.etag();
      return sink.Take();
    }
    const bool again = result.unreached || (sink.usable() && result.cut);
    if (!again || result.stopped)
      return {};
    Pause(kRangePause, stop);
  }
  return {};
}

ByteBuffer DownloadToMemory(std::string_view url, std::uint64_t max_size) {
  std::error_code ignored;  // the short form reports failure as an empty buffer only
  return DownloadToMemory(url, ignored, {}, nullptr, {.expected_size = 0, .max_size = max_size});
}

std::string LicenseUrl() {
  return "https://" + GetConfig().license_host + "/darovedir/electron/license.rtf";
}

std::string DownloadLicenseText(std::stop_token stop) {
  platform::net::WaitBeforeConnecting();  // the first screen shows without it
  std::error_code ignored;                // any failure is an empty document
  const ByteBuffer bytes = DownloadToMemory(LicenseUrl(), ignored, stop, nullptr,
                                            {.expected_size = 0, .max_size = kMaxLicenseSize});
  return std::string(bytes.begin(), bytes.end());
}

void SetRetryPauseForTesting(std::function<void(std::chrono::milliseconds)> pause) {
  std::lock_guard lock(pause_mutex);
  pause_for_testing = std::move(pause);
}

void SetMinRateWindowForTesting(std::chrono::seconds window) {
  min_rate_window_for_testing = window.count();
}
