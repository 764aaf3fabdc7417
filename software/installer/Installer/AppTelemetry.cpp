#include "Installer/AppTelemetry.h"

#include <memory>
#include <mutex>

namespace app_telemetry {
namespace {

std::mutex g_mutex;
std::shared_ptr<std::function<void(const std::string&)>> g_recorder;

std::shared_ptr<std::function<void(const std::string&)>> Recorder() {
  std::lock_guard lock(g_mutex);
  return g_recorder;
}

}  // namespace

void Event(std::string_view action, const EventParams& params) {
  if (auto recorder = Recorder()) {
    std::string line = "event " + std::string(action);
    for (const auto& [key, value] : params)
      line += " " + key + "=" + value;
    (*recorder)(line);
    return;
  }
  // Best effort: a hit that cannot be handed over is dropped.
  (void)SendAnalyticsEvent(action, params);
}

void Report(std::string_view message,
            std::string_view place,
            std::error_code error,
            const ReportExtras& extras) {
  if (auto recorder = Recorder()) {
    std::string line = "report " + std::string(message) + " " + std::string(place) + " " +
                       std::to_string(error.value());
    for (const auto& [key, value] : extras)
      line += " " + key + "=" + value;
    (*recorder)(line);
    return;
  }
  ReportError(message, place, error, extras);
}

void Note(const std::string& line) {
  if (auto recorder = Recorder())
    (*recorder)(line);
}

void SetRecorderForTesting(std::function<void(const std::string& line)> recorder) {
  std::lock_guard lock(g_mutex);
  g_recorder = recorder
                   ? std::make_shared<std::function<void(const std::string&)>>(std::move(recorder))
                   : nullptr;
}

}  // namespace app_telemetry
