#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/sysinfo/DisplayConnection.h"
#include "support/Ports.h"
#include "support/TempRoot.h"
#include "support/Xvfb.h"

// Last: Xlib's macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using platform::sysinfo::DisplayAnswers;
using platform::sysinfo::OpenDisplay;

constexpr auto kShortDeadline = 200ms;

// A unix socket that accepts connections and never answers: on `path`, or under the abstract
// name `path` when `abstract`.
class SilentUnixListener {
 public:
  SilentUnixListener(const std::string& path, bool abstract) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                 listen(fd_, 16) == 0;
  }
  ~SilentUnixListener() { close(fd_); }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

// Every form of display name the X library reads reaches the same silent server and is found
// not to answer; with nothing listening, or a name of another form, the probe leaves the
// verdict to the X library.
TEST(DisplayConnectionTest, SilentServerInEveryFormOfName) {
  test_support::TempRoot temp{"display_"};
  // A display number whose abstract socket nobody holds.
  const int number = 900 + getpid() % 90;
  const std::string abstract_path = "/tmp/.X11-unix/X" + std::to_string(number);
  SilentUnixListener abstract_listener(abstract_path, true);
  ASSERT_TRUE(abstract_listener.listening());
  const std::string socket_path = (temp.path() / "x.sock").string();
  SilentUnixListener path_listener(socket_path, false);
  ASSERT_TRUE(path_listener.listening());
  test_support::SilentListener tcp;
  const std::string tcp_display = std::to_string(tcp.port() - 6000);
  ASSERT_GE(tcp.port(), 6000);  // ephemeral ports lie far above

  const std::string display = std::to_string(number);
  for (const std::string& name :
       {":" + display, ":" + display + ".0", "unix:" + display, "unix/:" + display, socket_path,
        socket_path + ":0", "127.0.0.1:" + tcp_display, "tcp/127.0.0.1:" + tcp_display + ".0",
        "[127.0.0.1]:" + tcp_display}) {
    EXPECT_FALSE(DisplayAnswers(name.c_str(), kShortDeadline)) << name;
  }
  const std::uint16_t closed = test_support::ClosedPort();
  for (const std::string& name :
       {std::string(":") + std::to_string(number + 1), (temp.path() / "none.sock").string(),
        "127.0.0.1:" + std::to_string(closed - 6000), std::string("no-display-here"),
        std::string("host::0")}) {
    EXPECT_TRUE(DisplayAnswers(name.c_str(), kShortDeadline)) << name;
  }
}

// An X server resets whenever its last client leaves, and a connection it has accepted but not
// yet answered when the reset begins is closed unanswered. The probe before each connection must
// therefore never count as a client itself: on a server with no other client (a bare session,
// a virtual display) every open must succeed.
TEST(DisplayConnectionTest, OpensAServerThatResetsWhenItsLastClientLeaves) {
  if (!std::filesystem::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "no Xvfb";
  test_support::Xvfb server;
  ASSERT_FALSE(server.display().empty());
  int failures = 0;
  for (int round = 0; round < 60; ++round) {
    ::Display* display = OpenDisplay(server.display().c_str());
    if (display == nullptr) {
      ++failures;
      continue;
    }
    XCloseDisplay(display);
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
