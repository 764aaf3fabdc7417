#include "telemetry/Dsn.h"

#include <algorithm>
#include <cctype>

namespace telemetry {
namespace {

bool AllOf(std::string_view text, int (*predicate)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [predicate](char c) {
    return predicate(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace

std::string Dsn::EnvelopeUrl() const {
  return "https://" + host + path + "/api/" + project_id + "/envelope/";
}

std::string Dsn::AuthHeader(std::string_view client) const {
  return "Sentry sentry_version=7, sentry_client=" + std::string(client) +
         ", sentry_key=" + public_key;
}

std::optional<Dsn> ParseDsn(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.substr(0, kScheme.size()) != kScheme)
    return std::nullopt;
  // A URL holds no blanks or control characters; letting them through would put them into
  // the envelope URL.
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
      })) {
    return std::nullopt;
  }
  text.remove_prefix(kScheme.size());
  const std::size_t at = text.find('@');
  const std::size_t slash = text.find('/');
  if (at == std::string_view::npos || slash == std::string_view::npos || at > slash)
    return std::nullopt;
  Dsn dsn;
  std::string_view key = text.substr(0, at);
  key = key.substr(0, key.find(':'));  // an old-style secret after ':' is not used
  if (!AllOf(key, &isalnum))
    return std::nullopt;
  dsn.public_key = key;
  dsn.host = text.substr(at + 1, slash - at - 1);
  // A second '@' would make part of the host a user name and send reports elsewhere.
  if (dsn.host.empty() || dsn.host.find_first_of(" ?#@\\") != std::string::npos)
    return std::nullopt;
  std::string_view rest = text.substr(slash);  // "/[path/]project"
  while (rest.size() > 1 && rest.back() == '/')
    rest.remove_suffix(1);
  const std::size_t last = rest.rfind('/');
  const std::string_view project = rest.substr(last + 1);
  if (!AllOf(project, &isdigit))
    return std::nullopt;
  dsn.project_id = project;
  dsn.path = rest.substr(0, last);
  if (dsn.path.find_first_of(" ?#") != std::string::npos)
    return std::nullopt;
  return dsn;
}

}  // namespace telemetry
