#include "engine/Download.h"

#include <algorithm>
#include <condition_variable>
#include <cctype>
#include <mutex>

#include "engine/MemorySink.h"
#include "engine/NetCategory.h"
#include "platform/net/HttpDownload.h"
#include "system/Config.h"

namespace {

constexpr int kAttempts = 30;
constexpr std::chrono::milliseconds kPause{500};
constexpr std::chrono::milliseconds kTimeout{1500};
constexpr std::uint64_t kReadSize = 256 * 1024;

std::mutex pause_mutex;
std::function<void(std::chrono::milliseconds)> pause_for_testing;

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
  if (url.size() <= kScheme.size()) return false;
  return std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

platform::net::GetSettings Settings() {
  platform::net::GetSettings settings;
  settings.user_agent = "Installer";
  settings.connect_timeout = kTimeout;
  settings.receive_timeout = kTimeout;
  settings.max_block = kReadSize;
  settings.ca_file = GetConfig().ca_bundle;
  return settings;
}

}  // namespace

ByteBuffer DownloadToMemory(std::string_view url, std::error_code& error, std::stop_token stop,
                            ProgressIndicator* progress) {
  if (!IsHttpsUrl(url)) {
    error = NetError(net_errc::kInvalidUrl);
    return {};
  }
  const platform::net::GetSettings settings = Settings();
  for (int attempt = 1;; ++attempt) {
    MemorySink sink(stop, progress);
    const platform::net::GetResult result = platform::net::Get(url, settings, sink);
    const bool retry = !result.responded && !result.not_started && result.transfer_error != 0 &&
                       attempt < kAttempts;
    if (!retry) return sink.Finish(result, error);
    Pause(kPause, stop);
    if (stop.stop_requested()) return {};
  }
}

ByteBuffer DownloadToMemory(std::string_view url) {
  std::error_code ignored;  // the short form reports failure as an empty buffer only
  return DownloadToMemory(url, ignored, {}, nullptr);
}

std::string LicenseUrl() {
  return "https://" + GetConfig().license_host + "/darovedir/electron/license.rtf";
}

std::string DownloadLicenseText() {
  const ByteBuffer bytes = DownloadToMemory(LicenseUrl());
  return std::string(bytes.begin(), bytes.end());
}

void SetRetryPauseForTesting(std::function<void(std::chrono::milliseconds)> pause) {
  std::lock_guard lock(pause_mutex);
  pause_for_testing = std::move(pause);
}
