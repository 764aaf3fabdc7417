#include "platform/sysinfo/DisplayConnection.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/UniqueFd.h"

namespace platform::sysinfo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kX11TcpPort = 6000;
constexpr char kSocketBase[] = "/tmp/.X11-unix/X";

std::mutex g_silent_mutex;
std::set<std::string> g_silent;  // displays that did not answer; guarded by g_silent_mutex

// One address to try, in the order the X library tries them.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

Endpoint UnixEndpoint(std::string_view path, bool abstract) {
  Endpoint endpoint;
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  const std::size_t size = std::min(path.size(), sizeof un.sun_path - offset - 1);
  std::memcpy(un.sun_path + offset, path.data(), size);
  std::memcpy(&endpoint.address, &un, sizeof un);
  endpoint.length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + size + (abstract ? 0 : 1));
  return endpoint;
}

std::vector<Endpoint> TcpEndpoints(std::string host, int port) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  std::vector<Endpoint> endpoints;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
    return endpoints;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    Endpoint endpoint;
    std::memcpy(&endpoint.address, a->ai_addr, a->ai_addrlen);
    endpoint.length = a->ai_addrlen;
    endpoints.push_back(endpoint);
  }
  freeaddrinfo(found);
  return endpoints;
}

// Digits, optionally followed by "." and digits: the display (and screen) of a name.
std::optional<int> DisplayNumber(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view number = text.substr(0, dot);
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  if (dot != std::string_view::npos) {
    const std::string_view screen = text.substr(dot + 1);
    if (screen.empty() || screen.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
  }
  return std::stoi(std::string(number));
}

// The addresses `name` ([protocol/][host]:display[.screen], or a socket's path) stands for, as
// the X library reads it; nullopt for a name of another form.
std::optional<std::vector<Endpoint>> Endpoints(std::string_view name) {
  if (!name.empty() && name.front() == '/') {
    // A socket's path, possibly followed by ":display[.screen]".
    const std::size_t colon = name.rfind(':');
    if (colon != std::string_view::npos && DisplayNumber(name.substr(colon + 1)))
      return std::vector<Endpoint>{UnixEndpoint(name.substr(0, colon), false),
                                   UnixEndpoint(name, false)};
    return std::vector<Endpoint>{UnixEndpoint(name, false)};
  }
  std::string_view protocol;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    protocol = name.substr(0, slash);
    name = name.substr(slash + 1);
  }
  const std::size_t colon = name.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  const std::string_view host = name.substr(0, colon);
  const std::optional<int> display = DisplayNumber(name.substr(colon + 1));
  if (!display || (!host.empty() && host.back() == ':'))  // "host::0" is DECnet
    return std::nullopt;
  if (protocol != "unix" && !host.empty() && host != "unix") {
    if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6")
      return std::nullopt;
    return TcpEndpoints(std::string(host), kX11TcpPort + *display);
  }
  const std::string path = kSocketBase + std::to_string(*display);
  return std::vector<Endpoint>{UnixEndpoint(path, true), UnixEndpoint(path, false)};
}

int MillisecondsLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

// Waits for `events` on `fd` until `until`; false when the time ran out first.
bool WaitFor(int fd, short events, Clock::time_point until) {
  pollfd poll_fd{fd, events, 0};
  while (true) {
    const int ready = poll(&poll_fd, 1, MillisecondsLeft(until));
    if (ready > 0)
      return true;
    if (ready == 0 || errno != EINTR)
      return false;
  }
}

enum class Outcome { kUnreachable, kAnswered, kSilent };

// Connects to `endpoint` and sends a connection set-up that the server must refuse: any answer
// (refused, accepted, asked to authenticate, or the connection closed) counts. The set-up asks
// for protocol 0.0, so that the server answers without taking the probe on as a client: an X
// server resets when its last client leaves, and a probe it had accepted would, on a server
// with no other client, start a reset that closes the real connection made right after.
Outcome Probe(const Endpoint& endpoint, Clock::time_point until) {
  const platform::fs::UniqueFd socket_fd(
      socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd)
    return Outcome::kUnreachable;
  const int fd = socket_fd.get();
  if (connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN)
      return Outcome::kUnreachable;
    if (!WaitFor(fd, POLLOUT, until))
      return Outcome::kSilent;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
      return Outcome::kUnreachable;
  }
  // Byte order, unused, protocol 0.0, no authorisation name or data, unused; the first byte
  // names this machine's byte order.
  constexpr bool kLittle = std::endian::native == std::endian::little;
  constexpr unsigned char setup[12] = {kLittle ? 'l' : 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (send(fd, setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup))
    return Outcome::kAnswered;  // closed already: the X library fails at once as well
  return WaitFor(fd, POLLIN, until) ? Outcome::kAnswered : Outcome::kSilent;
}

}  // namespace

bool DisplayAnswers(const char* name, std::chrono::milliseconds deadline) {
  if (name == nullptr)
    return true;
  const std::optional<std::vector<Endpoint>> endpoints = Endpoints(name);
  if (!endpoints)
    return true;
  const Clock::time_point until = Clock::now() + deadline;
  for (const Endpoint& endpoint : *endpoints) {
    switch (Probe(endpoint, until)) {
      case Outcome::kAnswered:
        return true;
      case Outcome::kSilent:
        return false;
      case Outcome::kUnreachable:
        break;
    }
  }
  return true;
}

_XDisplay* OpenDisplay(const char* name) {
  if (name == nullptr)
    return nullptr;
  {
    std::lock_guard lock(g_silent_mutex);
    if (g_silent.count(name) != 0)
      return nullptr;
  }
  if (!DisplayAnswers(name, kDisplayDeadline)) {
    std::lock_guard lock(g_silent_mutex);
    g_silent.insert(name);
    return nullptr;
  }
  return XOpenDisplay(name);
}

}  // namespace platform::sysinfo
