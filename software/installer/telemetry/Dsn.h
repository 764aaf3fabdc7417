#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

// A report-service DSN, https://<public key>@<host[:port]>[/<path>]/<project id>.
struct Dsn {
  std::string public_key;
  std::string host;        // with the port when one is given
  std::string path;        // "" or "/prefix" without a trailing slash
  std::string project_id;  // decimal

  // https://<host><path>/api/<project id>/envelope/
  std::string EnvelopeUrl() const;
  // The X-Sentry-Auth header value; the key goes to the service and nowhere else.
  std::string AuthHeader(std::string_view client) const;
};

// nullopt when the text is not an https DSN with a key and a numeric project id.
std::optional<Dsn> ParseDsn(std::string_view text);

}  // namespace telemetry
