#include "support/ConnectProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace test_support {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The request head, up to the blank line; empty when the client goes first. What the client
// sent after the head stays in `rest`.
std::string ReadHead(int fd, std::string& rest) {
  std::string data;
  char buffer[4096];
  while (data.find("\r\n\r\n") == std::string::npos && data.size() < 64 * 1024) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      return {};
    data.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos)
    return {};
  rest = data.substr(end + 4);
  return data.substr(0, end);
}

// Copies bytes both ways until one side closes or `stop` (a descriptor) becomes readable.
void Splice(int a, int b, int stop) {
  char buffer[64 * 1024];
  for (;;) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 || fds[2].revents != 0)
      return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0)
        continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(fds[1 - i].fd, {buffer, static_cast<std::size_t>(n)}))
        return;
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers)
    worker.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::vector<std::string> ConnectProxy::Tunnels() const {
  std::lock_guard lock(mutex_);
  return tunnels_;
}

void ConnectProxy::Accept() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
      return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, client] {
      Serve(client);
      ::close(client);
    });
  }
}

void ConnectProxy::Serve(int client) {
  std::string rest;
  const std::string head = ReadHead(client, rest);
  // "CONNECT 127.0.0.1:8443 HTTP/1.1"; anything else, or a target off loopback, is refused.
  const std::string_view prefix = "CONNECT 127.0.0.1:";
  const std::size_t space = head.find(' ', prefix.size());
  if (head.rfind(prefix, 0) != 0 || space == std::string::npos) {
    SendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const std::string target = head.substr(8, space - 8);
  const int port = std::stoi(head.substr(prefix.size(), space - prefix.size()));
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(static_cast<std::uint16_t>(port));
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    if (server >= 0)
      ::close(server);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    tunnels_.push_back(target);
  }
  if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && SendAll(server, rest))
    Splice(client, server, wake_[0]);
  ::close(server);
}

}  // namespace test_support
