#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ReleaseServer.h"
#include "support/Ports.h"

namespace telemetry_test {

// A self-signed certificate for 127.0.0.1, made once per test process; every TestServer
// presents it.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};
const TestCertificate& Certificate();

struct Received {
  std::string method;
  std::string target;  // as sent, before decoding
  std::string path;
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in wire order
  std::map<std::string, std::string> headers;               // names in lower case
  std::string body;
};

// The release server as the collector and report service of a test: what the hits and
// envelopes that reached it were. It stops when destroyed.
class TestServer {
 public:
  struct Answer {
    int status = 200;
    std::map<std::string, std::string> headers;
  };
  using EnvelopeAnswer = std::function<Answer(int index)>;

  // `answer_envelopes`, when given, answers the envelope posts (by their index from 0) in
  // place of the release server's report service.
  explicit TestServer(EnvelopeAnswer answer_envelopes = nullptr);

  int port() const { return server_.port(); }
  std::string host() const { return server_.host(); }
  std::string dsn(const std::string& project = "42") const;

  // Waits (bounded) until `count` requests have arrived; returns all received so far.
  std::vector<Received> WaitFor(std::size_t count);
  std::vector<Received> All() const;

 private:
  release_server::ReleaseServer server_;
  std::mutex mutex_;
  EnvelopeAnswer answer_;
  int envelopes_ = 0;
};

using test_support::ClosedPort;
using test_support::SilentListener;

// The items of an envelope, as the release server decodes them: (item header, payload) pairs;
// the envelope header first with an empty payload.
std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> ParseEnvelope(
    const std::string& body);

}  // namespace telemetry_test
