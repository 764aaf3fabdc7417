#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/Analytics.h"

// Building an analytics hit: the event JSON and the "hit/?..." request target.
namespace telemetry {

// The three members every event ends with.
struct EventCommon {
  std::string installer_version;
  std::string os_version;
  std::string os_arch;  // "64bit" or "32bit"
};

EventCommon CurrentEventCommon();

// {"action":..., <params in key order>, "installer-version":..., "installer-OS-version":...,
// "installer-OS-arch":...}: compact, every value a string (bytes that are not UTF-8 become
// U+FFFD, as DumpJson does).
std::string BuildEventJson(std::string_view action,
                           const EventParams& params,
                           const EventCommon& common);

using HitParams = std::vector<std::pair<std::string, std::string>>;

// The first output of the C runtime's generator seeded with `seed` (0..32767): hits built
// within the same second carry the same value.
int FirstRandAfterSeed(std::uint32_t seed);

// The eight hit parameters in wire order: serviceVariant, lsid, r, a, d, s, id, h.
HitParams BuildHitParams(const std::string& event_json,
                         std::int64_t unix_ms,
                         std::uint32_t machine_hash);

// Percent-encodes every byte outside the unreserved set (letters, digits, "-._~").
std::string PercentEncode(std::string_view text);

// "hit/?" + name=value pairs joined with "&", values percent-encoded.
std::string BuildHitTarget(const HitParams& params);

}  // namespace telemetry
