#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace telemetry {

// What the report service said about sending less: X-Sentry-Rate-Limits
// ("<seconds>:<category>;<category>:<scope>[:...]", groups joined by ","; no category = all),
// else Retry-After on a 429 (seconds; 60 when absent or not a number). A limit lasts at most
// a year.
class RateLimits {
 public:
  using Clock = std::chrono::system_clock;

  void Update(long status,
              std::string_view rate_limits_header,
              std::string_view retry_after,
              Clock::time_point now);
  // Whether data of `category` ("error", "transaction", ...) must be dropped at `now`.
  bool IsLimited(std::string_view category, Clock::time_point now) const;

 private:
  void Limit(const std::string& category, Clock::time_point until);
  std::map<std::string, Clock::time_point> until_;  // "" stands for every category
};

}  // namespace telemetry
