#include <openssl/evp.h>

#include <strings.h>

#include <cstdio>

#include "ReleaseServer.h"

namespace release_server {
namespace {

// Length of the UTF-8 sequence that starts at `i`, or 0 when it is not well formed.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Base64(std::string_view bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  encoded.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return encoded;
}

}  // namespace

LoggedRequest ToLoggedRequest(const httplib::Request& request) {
  LoggedRequest logged;
  logged.method = request.method;
  logged.path = request.path;
  const auto mark = request.target.find('?');
  if (mark != std::string::npos) logged.query = request.target.substr(mark + 1);
  for (const auto& [name, value] : request.headers) logged.headers.emplace(name, value);
  logged.body = request.body;
  return logged;
}

std::string ToJsonLine(const LoggedRequest& request) {
  std::string line = "{\"method\":" + JsonString(request.method) + ",\"path\":" +
                     JsonString(request.path) + ",\"query\":" + JsonString(request.query) +
                     ",\"headers\":{";
  bool first = true;
  for (const auto& [name, value] : request.headers) {
    if (!first) line += ",";
    first = false;
    // Credentials (the report key) never go into the log file.
    const bool secret = strcasecmp(name.c_str(), "X-Sentry-Auth") == 0 ||
                        strcasecmp(name.c_str(), "Authorization") == 0;
    line += JsonString(name) + ":" + JsonString(secret ? "(redacted)" : value);
  }
  line += "},";
  if (IsUtf8(request.body)) {
    line += "\"body\":" + JsonString(request.body);
  } else {
    line += "\"body_base64\":" + JsonString(Base64(request.body));
  }
  return line + "}";
}

}  // namespace release_server
