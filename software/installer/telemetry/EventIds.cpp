#include "telemetry/EventIds.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace telemetry {
namespace {

std::string RandomHex(std::size_t digits) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::lock_guard lock(mutex);
  std::string out;
  while (out.size() < digits) {
    std::uint64_t bits = generator();
    for (int i = 0; i < 16 && out.size() < digits; ++i, bits >>= 4)
      out += kHex[bits & 0xF];
  }
  return out;
}

}  // namespace

std::string NewEventId() {
  std::string id = RandomHex(32);
  id[12] = '4';                                                   // version 4
  id[16] = "89ab"[std::stoi(id.substr(16, 1), nullptr, 16) & 3];  // RFC 4122 variant
  return id;
}

std::string NewSpanId() {
  return RandomHex(16);
}

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(micros % 1000000));
  return text;
}

}  // namespace telemetry
