#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// An HTTP proxy on 127.0.0.1 that only tunnels (CONNECT), only to loopback ports, and records
// each tunnel's target ("127.0.0.1:8443"). Stopped and joined when destroyed.
class ConnectProxy {
 public:
  ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;
  ~ConnectProxy();

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The targets of the tunnels opened so far, in order.
  std::vector<std::string> Tunnels() const;

 private:
  void Accept();
  void Serve(int client);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // tunnels_, workers_
  std::vector<std::string> tunnels_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace test_support
