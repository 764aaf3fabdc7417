#include "TestServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "Crypto.h"
#include "TelemetryDecoding.h"
#include "support/Poll.h"
#include "support/ReleaseServerFixture.h"

namespace telemetry_test {
namespace fs = std::filesystem;

namespace {

constexpr char kEnvelopePattern[] = R"(/api/(\d+)/envelope/)";

fs::path ProcessDir() {
  return fs::temp_directory_path() / ("telemetry_cert_" + std::to_string(getpid()));
}

release_server::Options ServerOptions() {
  release_server::Options options;
  options.dir = Certificate().cert.parent_path();
  return options;
}

bool IsTelemetry(const release_server::LoggedRequest& request) {
  return request.path == "/hit/" || std::regex_match(request.path, std::regex(kEnvelopePattern));
}

Received ToReceived(const release_server::LoggedRequest& request) {
  Received got;
  got.method = request.method;
  got.path = request.path;
  got.target = request.path + (request.query.empty() ? "" : "?" + request.query);
  const nlohmann::ordered_json params = release_server::DecodeQuery(got.target);
  for (const auto& [name, value] : params.items())
    got.params.emplace_back(name, value.get<std::string>());
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    got.headers[lower] = value;
  }
  got.body = request.body;
  return got;
}

}  // namespace

const TestCertificate& Certificate() {
  static const TestCertificate certificate = [] {
    const fs::path dir = ProcessDir();
    fs::create_directories(dir);
    TestCertificate made{dir / "cert.pem", dir / "key.pem"};
    std::string error;
    if (!release_server::EnsureCertificate(made.cert, made.key, error))
      throw std::runtime_error(error);
    std::atexit([] { fs::remove_all(ProcessDir()); });
    return made;
  }();
  return certificate;
}

TestServer::TestServer(EnvelopeAnswer answer_envelopes)
    : server_(ServerOptions()), answer_(std::move(answer_envelopes)) {
  if (answer_) {
    // Registered before the service's own route, so it takes the envelopes.
    server_.Post(kEnvelopePattern, [this](const httplib::Request&, httplib::Response& response) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_(envelopes_++);
      }
      response.status = answer.status;
      for (const auto& [name, value] : answer.headers)
        response.set_header(name, value);
      response.set_content("{}", "application/json");
    });
  }
  std::string error;
  if (!server_.Start(error))
    throw std::runtime_error(error);
}

std::string TestServer::dsn(const std::string& project) const {
  return test_support::ReportDsn(host(), project);
}

std::vector<Received> TestServer::WaitFor(std::size_t count) {
  std::vector<Received> received;
  test_support::PollUntil(
      [&] {
        received = All();
        return received.size() >= count;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(2));
  return received;
}

std::vector<Received> TestServer::All() const {
  std::vector<Received> received;
  for (const auto& request : server_.Requests()) {
    if (IsTelemetry(request))
      received.push_back(ToReceived(request));
  }
  return received;
}

std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> ParseEnvelope(
    const std::string& body) {
  nlohmann::ordered_json header;
  auto items = release_server::DecodeEnvelope(body, header);
  EXPECT_TRUE(header.is_object()) << body;
  items.insert(items.begin(), {header, nullptr});
  return items;
}

}  // namespace telemetry_test
