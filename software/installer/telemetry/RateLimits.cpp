#include "telemetry/RateLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace telemetry {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Seconds as a non-negative number; -1 when the text is not one.
double ParseSeconds(std::string_view text) {
  const std::string value(Trim(text));
  if (value.empty())
    return -1;
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  if (end != value.c_str() + value.size() || !std::isfinite(seconds) || seconds < 0)
    return -1;
  return seconds;
}

// The longest limit kept: beyond any run, and far from where the clock's count overflows (a
// longer one would wrap into the past and limit nothing).
constexpr double kMaxSeconds = 366.0 * 24 * 60 * 60;

RateLimits::Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<RateLimits::Clock::duration>(
      std::chrono::duration<double>(std::ceil(std::min(seconds, kMaxSeconds))));
}

}  // namespace

void RateLimits::Limit(const std::string& category, Clock::time_point until) {
  auto [it, inserted] = until_.emplace(category, until);
  if (!inserted && it->second < until)
    it->second = until;
}

void RateLimits::Update(long status,
                        std::string_view header,
                        std::string_view retry_after,
                        Clock::time_point now) {
  if (!Trim(header).empty()) {
    while (!header.empty()) {
      const std::size_t comma = header.find(',');
      const std::string_view group = header.substr(0, comma);
      header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
      const std::size_t colon = group.find(':');
      const double seconds = ParseSeconds(group.substr(0, colon));
      if (seconds < 0)
        continue;
      std::string_view categories =
          colon == std::string_view::npos ? std::string_view() : group.substr(colon + 1);
      categories = categories.substr(0, categories.find(':'));
      if (Trim(categories).empty()) {
        Limit("", now + Seconds(seconds));
        continue;
      }
      while (!categories.empty()) {
        const std::size_t semicolon = categories.find(';');
        const std::string_view category = Trim(categories.substr(0, semicolon));
        if (!category.empty())
          Limit(std::string(category), now + Seconds(seconds));
        categories = semicolon == std::string_view::npos ? std::string_view()
                                                         : categories.substr(semicolon + 1);
      }
    }
    return;
  }
  if (status == 429) {
    const double seconds = ParseSeconds(retry_after);
    Limit("", now + Seconds(seconds < 0 ? 60 : seconds));
  }
}

bool RateLimits::IsLimited(std::string_view category, Clock::time_point now) const {
  for (const auto& [name, until] : until_) {
    if ((name.empty() || name == category) && now < until)
      return true;
  }
  return false;
}

}  // namespace telemetry
