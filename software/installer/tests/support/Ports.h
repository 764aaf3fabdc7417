#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace test_support {

// A port on 127.0.0.1 on which nothing listens, kept so for the life of the test program.
std::uint16_t ClosedPort();

// A TCP port on 127.0.0.1 that accepts connections and never answers. Closed when destroyed.
class SilentListener {
 public:
  SilentListener();
  // On `port` of 127.0.0.1; throws std::runtime_error when it is taken.
  explicit SilentListener(std::uint16_t port);
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether a connection has arrived (and waits, never to be answered) within `limit`.
  bool WaitForConnection(std::chrono::milliseconds limit) const;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace test_support
