#include <openssl/evp.h>
#include <strings.h>

#include <nlohmann/json.hpp>

#include "ReleaseServer.h"

namespace release_server {
namespace {

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool IsUtf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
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
  if (mark != std::string::npos)
    logged.query = request.target.substr(mark + 1);
  for (const auto& [name, value] : request.headers)
    logged.headers.emplace(name, value);
  logged.body = request.body;
  return logged;
}

std::string ToJsonLine(const LoggedRequest& request) {
  std::string line = "{\"method\":" + JsonString(request.method) +
                     ",\"path\":" + JsonString(request.path) +
                     ",\"query\":" + JsonString(request.query) + ",\"headers\":{";
  bool first = true;
  for (const auto& [name, value] : request.headers) {
    if (!first)
      line += ",";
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
