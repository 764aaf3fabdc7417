#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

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

// The error-report address of a service at `host` ("127.0.0.1:PORT"), project `project`.
std::string ReportDsn(const std::string& host, const std::string& project = "2");

}  // namespace test_support
