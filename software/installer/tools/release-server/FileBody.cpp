// The package and the licence as files with ranges, validators and the faults that cut them.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <thread>

#include "Crypto.h"
#include "ReleaseServer.h"

namespace release_server {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 256 * 1024;
// A stale copy differs from the real file in every byte.
constexpr char kStaleMask = 0x5A;

struct Span {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// A single "bytes=FIRST-" or "bytes=FIRST-LAST" range within `size`; false for anything else
// (which is answered with the whole body).
bool ParseRange(const std::string& value, std::uint64_t size, Span& span) {
  constexpr std::string_view kUnit = "bytes=";
  std::string_view text(value);
  if (text.substr(0, kUnit.size()) != kUnit)
    return false;
  text.remove_prefix(kUnit.size());
  const std::size_t dash = text.find('-');
  if (dash == 0 || dash == std::string_view::npos)
    return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + dash, span.first);
  if (error != std::errc() || end != text.data() + dash)
    return false;
  const std::string_view rest = text.substr(dash + 1);
  span.last = size - 1;
  if (!rest.empty()) {
    const auto [stop, fault] = std::from_chars(rest.data(), rest.data() + rest.size(), span.last);
    if (fault != std::errc() || stop != rest.data() + rest.size())
      return false;
    span.last = std::min(span.last, size - 1);
  }
  return span.first <= span.last;
}

// The accepted socket whose peer is `remote_port` on this server's `local_port`, or -1.
int FindConnection(int local_port, int remote_port) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    std::from_chars(name.data(), name.data() + name.size(), fd);
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    if (ntohs(local.sin_port) == local_port && ntohs(peer.sin_port) == remote_port)
      return fd;
  }
  return -1;
}

// Waits (at most 5 s) until the peer has acknowledged everything sent on `fd`, so that what
// the server counts as sent has arrived, then breaks the connection with a TCP reset.
void ResetConnection(int fd) {
  for (int i = 0; i < 500; ++i) {
    int unsent = 0;
    if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Disconnecting a TCP socket by address family AF_UNSPEC sends a reset and drops the
  // connection; the server's later close finds nothing to close gracefully.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  connect(fd, &unspecified, sizeof unspecified);
}

}  // namespace

void ReleaseServer::ServeFileBody(const httplib::Request& request,
                                  httplib::Response& response,
                                  const fs::path& file,
                                  std::uint64_t size,
                                  const char* type) {
  // httplib would slice any answer by the request's Range on its own; this server decides.
  const_cast<httplib::Request&>(request).ranges.clear();
  const std::string range = request.get_header_value("Range");
  const bool span_asked = !range.empty() && range.back() != '-';
  const bool rest_asked = !range.empty() && range.back() == '-';
  std::size_t answer = 0;  // of its kind: spans apart from the rest
  std::size_t resume = 0;
  {
    std::lock_guard lock(log_mutex_);
    ++answers_started_[request.path];
    answer = cut_counts_[request.path + (span_asked ? "#span" : "")]++;
    if (rest_asked)
      resume = ++resumes_[request.path];
  }
  const bool whole_resume = HasFault(Fault::kWholeResume) && resume == 1;
  const bool stale = HasFault(Fault::kEtagChanges) && answer == 0;
  const std::string digest = file == options_.package ? package_sha512_ : FileSha512Base64(file);
  std::string etag = "\"" + digest.substr(0, 16) + "\"";
  if (stale)
    etag = "\"stale-" + digest.substr(0, 10) + "\"";
  for (char& c : etag) {
    if (c == '/' || c == '+')
      c = '_';
  }
  response.set_header("ETag", etag);
  response.set_header("Accept-Ranges", "bytes");

  Span span{0, size - 1};
  bool partial = false;
  if (request.has_header("Range") && !HasFault(Fault::kIgnoreRange) && !whole_resume) {
    const bool validated =
        !request.has_header("If-Range") || request.get_header_value("If-Range") == etag;
    if (ParseRange(request.get_header_value("Range"), size, span)) {
      partial = validated;
    } else if (span.first >= size && validated) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    if (!partial)
      span = {0, size - 1};
  }
  if (partial) {
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(span.first) + "-" +
                                             std::to_string(span.last) + "/" +
                                             std::to_string(size));
  } else {
    response.status = 200;
  }
  const bool reset = HasFault(Fault::kCutBodyReset);
  const bool paced = HasFault(Fault::kPacedBody);
  const bool cut = (reset || HasFault(Fault::kCutBodyClose)) && answer < options_.cuts;
  const std::uint64_t length = span.last - span.first + 1;
  const std::uint64_t cut_at = cut ? length / 2 : length;
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  const std::string path = request.path;
  const int local_port = port_;
  const int remote_port = request.remote_port;
  response.set_content_provider(
      static_cast<std::size_t>(length), type,
      [this, in, path, span, length, cut_at, stale, reset, paced, local_port, remote_port](
          std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (paced && offset > 0 && WaitForStop(std::chrono::milliseconds(100)))
          return false;
        if (offset >= cut_at) {
          if (reset) {
            const int fd = FindConnection(local_port, remote_port);
            if (fd >= 0)
              ResetConnection(fd);
          }
          return false;
        }
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>({kBlock, cut_at - offset, length - offset}));
        std::string block(count, '\0');
        in->seekg(static_cast<std::streamoff>(span.first + offset));
        in->read(block.data(), static_cast<std::streamsize>(count));
        if (in->gcount() != static_cast<std::streamsize>(count))
          return false;
        if (stale) {
          for (char& c : block)
            c = static_cast<char>(c ^ kStaleMask);
        }
        if (!sink.write(block.data(), block.size()))
          return false;
        CountSent(path, count);
        return true;
      });
}

// "growing-body" and "seesaw-body": bodies of zeros that close before their announced end.
void ReleaseServer::ServeGrowing(const httplib::Request& request, httplib::Response& response) {
  constexpr std::uint64_t kStep = 70 * 1024;
  const_cast<httplib::Request&>(request).ranges.clear();
  const bool seesaw = HasFault(Fault::kSeesawBody);
  Span rest;
  std::uint64_t size = 0;
  std::uint64_t first = 0;
  std::uint64_t sent = 0;
  {
    std::lock_guard lock(log_mutex_);
    const std::uint64_t answer = ++answers_started_[request.path];
    size = package_size_ + answer * kStep;
    sent = answer * kStep;
    if (seesaw) {
      // Even answers take the Range asked for and bring one step beyond the most ever sent;
      // odd ones (and a request without a Range) announce a new size and send that most again.
      if (answer % 2 == 0 && seesaw_size_ != 0 &&
          ParseRange(request.get_header_value("Range"), seesaw_size_, rest)) {
        size = seesaw_size_;
        first = rest.first;
        sent = first + kStep;
      } else {
        seesaw_size_ = size;
        sent = std::max(seesaw_reach_, kStep);
      }
      seesaw_reach_ = std::max(seesaw_reach_, sent);
      response.set_header("ETag", "\"seesaw-" + std::to_string(seesaw_size_) + "\"");
    }
  }
  response.status = first > 0 ? 206 : 200;
  if (first > 0) {
    response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                             std::to_string(size - 1) + "/" + std::to_string(size));
  }
  const std::string path = request.path;
  response.set_content_provider(
      static_cast<std::size_t>(size - first), "application/octet-stream",
      [this, path, first, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (first + offset >= sent)
          return false;  // closes the connection before the announced end
        const std::string block(
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, sent - first - offset)), '\0');
        if (!sink.write(block.data(), block.size()))
          return false;
        CountSent(path, block.size());
        return true;
      });
}

}  // namespace release_server
