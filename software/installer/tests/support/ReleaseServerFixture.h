#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ReleaseServer.h"

namespace test_support {

// Starts a release server with `options`; nullptr after a test failure when it cannot.
std::unique_ptr<release_server::ReleaseServer> StartReleaseServer(release_server::Options options);

// The variables that point the installer at `server` for every service it uses: updates,
// licence, analytics and error reports (the report service at `telemetry_host` when given),
// trusting the server's certificate unless `trust` is false.
std::map<std::string, std::string> ServiceEnvironment(const release_server::ReleaseServer& server,
                                                      const std::string& telemetry_host = "",
                                                      bool trust = true);
// The same for a server at `host` ("127.0.0.1:PORT") whose certificate is `cert`.
std::map<std::string, std::string> ServiceEnvironment(const std::string& host,
                                                      const std::filesystem::path& cert,
                                                      const std::string& telemetry_host = "",
                                                      bool trust = true);

// The requests for `path` that ask for its body from the start or for the rest of it (no Range,
// or "bytes=N-"): the downloads and their resumptions, without the spans an install fetches
// ahead ("bytes=N-M") to unpack the package while it arrives.
std::vector<release_server::LoggedRequest> BodyRequests(const release_server::ReleaseServer& server,
                                                        std::string_view path);
// Those spans.
std::vector<release_server::LoggedRequest> SpanRequests(const release_server::ReleaseServer& server,
                                                        std::string_view path);

// The error-report address of a service at `host` ("127.0.0.1:PORT"), project `project`.
std::string ReportDsn(const std::string& host, const std::string& project = "2");

}  // namespace test_support
