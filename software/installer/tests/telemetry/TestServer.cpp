#include "TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace telemetry_test {
namespace fs = std::filesystem;

const TestCertificate& Certificate() {
  static const TestCertificate certificate = [] {
    const fs::path dir = fs::temp_directory_path() / ("telemetry_cert_" + std::to_string(getpid()));
    fs::create_directories(dir);
    TestCertificate made{dir / "cert.pem", dir / "key.pem"};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        made.key.string() + "' -out '" + made.cert.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("openssl req failed");
    std::atexit([] {
      fs::remove_all(fs::temp_directory_path() / ("telemetry_cert_" + std::to_string(getpid())));
    });
    return made;
  }();
  return certificate;
}

namespace {

std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> params;
  const std::size_t question = target.find('?');
  if (question == std::string::npos)
    return params;
  std::string query = target.substr(question + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    params.emplace_back(
        httplib::detail::decode_url(pair.substr(0, eq), true),
        eq == std::string::npos ? "" : httplib::detail::decode_url(pair.substr(eq + 1), true));
    start = end + 1;
  }
  return params;
}

}  // namespace

TestServer::TestServer() : server_(Certificate().cert.c_str(), Certificate().key.c_str()) {
  auto record = [this](const httplib::Request& request) {
    Received got;
    got.method = request.method;
    got.target = request.target;
    got.path = request.path;
    got.params = ParseQuery(request.target);
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      got.headers[lower] = value;
    }
    got.body = request.body;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(got));
    }
    cv_.notify_all();
  };
  server_.Get("/hit/", [record](const httplib::Request& request, httplib::Response& response) {
    record(request);
    response.set_content("", "text/plain");
  });
  server_.Post(R"(/api/(\d+)/envelope/)",
               [this, record](const httplib::Request& request, httplib::Response& response) {
                 Answer answer;
                 {
                   std::lock_guard lock(mutex_);
                   if (answer_)
                     answer = answer_(envelopes_);
                   ++envelopes_;
                 }
                 record(request);
                 response.status = answer.status;
                 for (const auto& [name, value] : answer.headers)
                   response.set_header(name, value);
                 response.set_content("{}", "application/json");
               });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0)
    throw std::runtime_error("cannot listen on loopback");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Stop only reaches a server that has started listening.
  while (!server_.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  server_.stop();
  thread_.join();
}

void TestServer::AnswerEnvelopes(std::function<Answer(int)> answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<Received> TestServer::WaitFor(std::size_t count) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::seconds(20), [&] { return received_.size() >= count; });
  return received_;
}

std::vector<Received> TestServer::All() {
  std::lock_guard lock(mutex_);
  return received_;
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  ::close(fd_);
}

int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> ParseEnvelope(
    const std::string& body) {
  std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> items;
  std::size_t position = body.find('\n');
  items.emplace_back(nlohmann::ordered_json::parse(body.substr(0, position)), nullptr);
  while (position != std::string::npos && position + 1 < body.size()) {
    const std::size_t start = position + 1;
    const std::size_t header_end = body.find('\n', start);
    if (header_end == std::string::npos)
      break;
    auto header = nlohmann::ordered_json::parse(body.substr(start, header_end - start));
    std::size_t payload_end;
    if (header.contains("length")) {
      payload_end = header_end + 1 + header["length"].get<std::size_t>();
    } else {
      payload_end = body.find('\n', header_end + 1);
      if (payload_end == std::string::npos)
        payload_end = body.size();
    }
    items.emplace_back(header, nlohmann::ordered_json::parse(
                                   body.substr(header_end + 1, payload_end - header_end - 1)));
    position = payload_end < body.size() ? payload_end : std::string::npos;
  }
  return items;
}

}  // namespace telemetry_test
