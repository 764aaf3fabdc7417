#include "telemetry/Analytics.h"

#include <chrono>

#include "system/SystemInfo.h"
#include "telemetry/HitSender.h"
#include "telemetry/HitTarget.h"

bool SendAnalyticsEvent(std::string_view action, const EventParams& params) {
  try {
    const std::string json =
        telemetry::BuildEventJson(action, params, telemetry::CurrentEventCommon());
    const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string target =
        telemetry::BuildHitTarget(telemetry::BuildHitParams(json, unix_ms, MachineHash()));
    telemetry::HitSender* sender = telemetry::GlobalHitSender();
    return sender != nullptr && sender->Send(target);
  } catch (...) {
    return false;  // telemetry never fails its caller
  }
}
