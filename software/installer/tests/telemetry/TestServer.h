#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace telemetry_test {

// A self-signed certificate for 127.0.0.1, made once per test process.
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

// An HTTPS collector and report service on 127.0.0.1 that records what it gets. It stops
// when destroyed.
class TestServer {
 public:
  struct Answer {
    int status = 200;
    std::map<std::string, std::string> headers;
  };

  TestServer();
  ~TestServer();

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string dsn(const std::string& project = "42") const {
    return "https://0123456789abcdef0123456789abcdef@" + host() + "/" + project;
  }

  // The answer for the next envelope posts (the default is 200).
  void AnswerEnvelopes(std::function<Answer(int index)> answer);

  // Waits (bounded) until `count` requests have arrived; returns all received so far.
  std::vector<Received> WaitFor(std::size_t count);
  std::vector<Received> All();

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> received_;
  std::function<Answer(int)> answer_;
  int envelopes_ = 0;
};

// A TCP port on 127.0.0.1 that accepts connections and never answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
int ClosedPort();

// The items of an envelope: (item header, payload) pairs; the envelope header first with an
// empty payload.
std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> ParseEnvelope(
    const std::string& body);

}  // namespace telemetry_test
