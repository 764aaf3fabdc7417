#include "support/ReleaseServerFixture.h"

#include <gtest/gtest.h>

namespace test_support {

std::unique_ptr<release_server::ReleaseServer> StartReleaseServer(release_server::Options options) {
  auto server = std::make_unique<release_server::ReleaseServer>(std::move(options));
  std::string error;
  if (!server->Start(error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return server;
}

std::map<std::string, std::string> ServiceEnvironment(const release_server::ReleaseServer& server,
                                                      const std::string& telemetry_host,
                                                      bool trust) {
  return ServiceEnvironment(server.host(), server.cert_path(), telemetry_host, trust);
}

std::map<std::string, std::string> ServiceEnvironment(const std::string& host,
                                                      const std::filesystem::path& cert,
                                                      const std::string& telemetry_host,
                                                      bool trust) {
  const std::string telemetry = telemetry_host.empty() ? host : telemetry_host;
  std::map<std::string, std::string> env = {
      {"ZELVON_UPDATE_HOST", host},
      {"ZELVON_LICENSE_HOST", host},
      {"ZELVON_ANALYTICS_HOST", telemetry},
      {"ZELVON_SENTRY_DSN", ReportDsn(telemetry)},
  };
  if (trust)
    env["ZELVON_CA_BUNDLE"] = cert.string();
  return env;
}

std::string ReportDsn(const std::string& host, const std::string& project) {
  return "https://0123456789abcdef0123456789abcdef@" + host + "/" + project;
}

namespace {

// Whether the request asks for a closed span of the body ("bytes=N-M").
bool AsksForSpan(const release_server::LoggedRequest& request) {
  const auto range = request.headers.find("Range");
  return range != request.headers.end() && !range->second.empty() && range->second.back() != '-';
}

}  // namespace

std::vector<release_server::LoggedRequest> BodyRequests(const release_server::ReleaseServer& server,
                                                        std::string_view path) {
  std::vector<release_server::LoggedRequest> found = server.RequestsTo(path);
  std::erase_if(found, AsksForSpan);
  return found;
}

std::vector<release_server::LoggedRequest> SpanRequests(const release_server::ReleaseServer& server,
                                                        std::string_view path) {
  std::vector<release_server::LoggedRequest> found = server.RequestsTo(path);
  std::erase_if(found, [](const auto& request) { return !AsksForSpan(request); });
  return found;
}

}  // namespace test_support
