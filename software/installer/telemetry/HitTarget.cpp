#include "telemetry/HitTarget.h"

#include <cstdio>

#include "system/SystemInfo.h"

namespace telemetry {
namespace {

// Length of the valid UTF-8 sequence at `text[i]`, 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4, min = 0x10000;
  else
    return 0;
  if (i + length > text.size())
    return 0;
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

EventCommon CurrentEventCommon() {
  return {GetProductVersion(), GetOsVersionText(), IsRunningUnderWow64() ? "64bit" : "32bit"};
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Bytes that are not UTF-8 (a file name may hold any) become U+FFFD.
      const std::size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

std::string BuildEventJson(std::string_view action,
                           const EventParams& params,
                           const EventCommon& common) {
  std::string json = "{";
  const auto member = [&json](std::string_view name, std::string_view value) {
    if (json.size() > 1)
      json += ',';
    json += '"';
    json += JsonEscape(name);
    json += "\":\"";
    json += JsonEscape(value);
    json += '"';
  };
  member("action", action);
  for (const auto& [key, value] : params)
    member(key, value);
  member("installer-version", common.installer_version);
  member("installer-OS-version", common.os_version);
  member("installer-OS-arch", common.os_arch);
  json += '}';
  return json;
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
