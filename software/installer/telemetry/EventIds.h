#pragma once

#include <chrono>
#include <string>

namespace telemetry {

// Random identifiers of events and spans: 32 hex digits (a version 4 uuid without dashes) and
// 16 hex digits. Thread-safe.
std::string NewEventId();
std::string NewSpanId();

// RFC 3339 UTC with microseconds, as the report service expects timestamps.
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

}  // namespace telemetry
