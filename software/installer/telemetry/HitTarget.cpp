#include "telemetry/HitTarget.h"

#include "system/SystemInfo.h"
#include "telemetry/Json.h"

namespace telemetry {

EventCommon CurrentEventCommon() {
  return {GetProductVersion(), GetOsVersionText(), IsRunningUnderWow64() ? "64bit" : "32bit"};
}

std::string BuildEventJson(std::string_view action,
                           const EventParams& params,
                           const EventCommon& common) {
  // Members keep the order they are added in; the first of two with one name stays.
  Json event = Json::object();
  event.emplace("action", action);
  for (const auto& [key, value] : params)
    event.emplace(key, value);
  event.emplace("installer-version", common.installer_version);
  event.emplace("installer-OS-version", common.os_version);
  event.emplace("installer-OS-arch", common.os_arch);
  return DumpJson(event);
}

int FirstRandAfterSeed(std::uint32_t seed) {
  const std::uint32_t state = seed * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}

HitParams BuildHitParams(const std::string& event_json,
                         std::int64_t unix_ms,
                         std::uint32_t machine_hash) {
  const auto seconds = static_cast<std::uint32_t>(unix_ms / 1000);
  return {
      {"serviceVariant", "installer"},
      {"lsid", std::to_string(unix_ms)},
      {"r", std::to_string(FirstRandAfterSeed(seconds))},
      {"a", "event"},
      {"d", event_json},
      {"s", "ziradazav"},
      {"id", "1"},
      {"h", std::to_string(machine_hash)},
  };
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string BuildHitTarget(const HitParams& params) {
  std::string target = "hit/?";
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first)
      target += '&';
    first = false;
    target += PercentEncode(name);
    target += '=';
    target += PercentEncode(value);
  }
  return target;
}

}  // namespace telemetry
