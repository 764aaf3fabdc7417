#include "ReleaseServer.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <random>
#include <utility>

#include "Crypto.h"

namespace release_server {
namespace {

namespace fs = std::filesystem;

constexpr std::pair<Fault, std::string_view> kFaultNames[] = {
    {Fault::kPackage404, "package-404"},
    {Fault::kPackage500, "package-500"},
    {Fault::kNoContentLength, "no-content-length"},
    {Fault::kShortBody, "short-body"},
    {Fault::kSlowBody, "slow-body"},
    {Fault::kStallBody, "stall-body"},
    {Fault::kManifestWithoutUrl, "no-url"},
    {Fault::kManifest404, "manifest-404"},
    {Fault::kWrongSha512, "wrong-sha512"},
    {Fault::kNoSha512, "no-sha512"},
    {Fault::kGrowingBody, "growing-body"},
    {Fault::kSeesawBody, "seesaw-body"},
    {Fault::kGarbageManifest, "garbage-manifest"},
    {Fault::kTelemetrySlow, "telemetry-slow"},
    {Fault::kTelemetry429, "telemetry-429"},
    {Fault::kHugeAnnounce, "huge-announce"},
    {Fault::kTrickleBody, "trickle-body"},
    {Fault::kSlow50k, "slow-50k"},
    {Fault::kPacedBody, "paced-body"},
    {Fault::kWholeResume, "whole-resume"},
    {Fault::kCrlfManifest, "crlf-manifest"},
    {Fault::kCommentUrlManifest, "comment-url-manifest"},
    {Fault::kMalformedUrl, "malformed-url"},
    {Fault::kRedirectHttp, "redirect-http"},
    {Fault::kRedirectLoop, "redirect-loop"},
    {Fault::kBadContentLength, "bad-content-length"},
    {Fault::kSizeMismatch, "size-mismatch"},
    {Fault::kCutBodyReset, "cut-body-reset"},
    {Fault::kCutBodyClose, "cut-body-close"},
    {Fault::kIgnoreRange, "ignore-range"},
    {Fault::kEtagChanges, "etag-changes"},
};

constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kSlowBlock = 64 * 1024;
constexpr std::size_t k50kBlock = 5 * 1024;  // every 100 ms
constexpr std::string_view kDefaultPackageName = "zelvon-browser-x64.exe";
constexpr std::size_t kGarbageSize = 10 * 1024 * 1024;
// Enough workers that requests a fault holds back (30 s each) never keep the manifest and the
// package waiting: every held request takes one worker until it is answered.
constexpr std::size_t kWorkers = 64;

// Set while a route's handler runs on this server thread: the request is already logged.
thread_local bool logged_by_route = false;

std::string ReleaseDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// Reads up to `length` bytes of `file` at `offset` and hands them to the sink.
bool SendFileRange(std::ifstream& file,
                   std::size_t offset,
                   std::size_t length,
                   httplib::DataSink& sink) {
  std::string block(length, '\0');
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(block.data(), static_cast<std::streamsize>(length));
  if (file.gcount() != static_cast<std::streamsize>(length))
    return false;
  return sink.write(block.data(), block.size());
}

// Random bytes (NULs and line feeds among them, a fixed seed) that hold no "url: " key.
std::string GarbageManifest() {
  std::mt19937 generator(20261213);
  std::string text(kGarbageSize, '\0');
  for (char& c : text)
    c = static_cast<char>(generator() & 0xFF);
  for (std::size_t at = text.find("url: "); at != std::string::npos; at = text.find("url: ", at))
    text[at] = '#';
  return text;
}

}  // namespace

bool ParseFault(std::string_view name, Fault& fault) {
  for (const auto& [value, text] : kFaultNames) {
    if (text == name) {
      fault = value;
      return true;
    }
  }
  return false;
}

std::string_view FaultName(Fault fault) {
  for (const auto& [value, text] : kFaultNames) {
    if (value == fault)
      return text;
  }
  return {};
}

ReleaseServer::ReleaseServer(Options options) : options_(std::move(options)) {}

ReleaseServer::~ReleaseServer() {
  Stop();
}

bool ReleaseServer::HasFault(Fault fault) const {
  std::lock_guard lock(faults_mutex_);
  return options_.faults.count(fault) != 0;
}

void ReleaseServer::SetFaults(std::set<Fault> faults) {
  {
    std::lock_guard lock(faults_mutex_);
    options_.faults = std::move(faults);
  }
  std::lock_guard lock(log_mutex_);
  answers_started_.clear();
  cut_counts_.clear();
  resumes_.clear();
}

void ReleaseServer::Get(const std::string& pattern, Handler handler) {
  extra_gets_.emplace_back(pattern, std::move(handler));
}

void ReleaseServer::Post(const std::string& pattern, Handler handler) {
  extra_posts_.emplace_back(pattern, std::move(handler));
}

bool ReleaseServer::Start(std::string& error) {
  std::error_code ec;
  fs::create_directories(options_.dir, ec);
  if (ec) {
    error = "cannot make " + options_.dir.string() + ": " + ec.message();
    return false;
  }
  const fs::path key = options_.dir / "key.pem";
  if (!EnsureCertificate(cert_path(), key, error))
    return false;
  if (!options_.package.empty()) {
    package_size_ = fs::file_size(options_.package, ec);
    package_sha512_ = FileSha512Base64(options_.package);
    if (ec || package_sha512_.empty()) {
      error = "cannot read the package " + options_.package.string();
      return false;
    }
  } else {
    // The hash of no bytes: the manifest stays one the installer accepts, which then asks for
    // the package and meets its 404.
    package_sha512_ =
        "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==";
  }
  server_ = std::make_unique<httplib::SSLServer>(cert_path().c_str(), key.c_str());
  if (!server_->is_valid()) {
    error = "cannot load " + cert_path().string();
    return false;
  }
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  AddServiceRoutes(*this);
  AddRoutes();
  // Routed requests are logged on arrival (a test may look before the answer is complete);
  // requests that no route takes are logged once answered.
  server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
    if (!logged_by_route)
      LogRequest(ToLoggedRequest(request));
    logged_by_route = false;
    std::lock_guard lock(log_mutex_);
    answered_.push_back(request.path);
  });
  if (options_.port == 0) {
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      error = "cannot listen on 127.0.0.1";
      return false;
    }
    port_ = static_cast<std::uint16_t>(port);
  } else {
    if (!server_->bind_to_port("127.0.0.1", options_.port)) {
      error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port);
      return false;
    }
    port_ = options_.port;
  }
  std::ofstream(options_.dir / "port") << port_ << "\n";
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stop only reaches a server that has started listening.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void ReleaseServer::Stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (server_)
    server_->stop();
  if (thread_.joinable())
    thread_.join();
}

bool ReleaseServer::WaitForStop(std::chrono::milliseconds duration) {
  std::unique_lock lock(stop_mutex_);
  return stop_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

std::string ReleaseServer::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string ReleaseServer::package_url() const {
  const std::string name = options_.package.empty() ? std::string(kDefaultPackageName)
                                                    : options_.package.filename().string();
  return "https://" + host() + std::string(kPackagePrefix) + name;
}

Handler ReleaseServer::Logged(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& request,
                                              httplib::Response& response) {
    LogRequest(ToLoggedRequest(request));
    logged_by_route = true;
    handler(request, response);
  };
}

void ReleaseServer::AddRoutes() {
  for (auto& [pattern, handler] : extra_gets_)
    server_->Get(pattern, Logged(handler));
  for (auto& [pattern, handler] : extra_posts_)
    server_->Post(pattern, Logged(handler));
  server_->Get(
      std::string(kManifestPath),
      Logged([this](const httplib::Request& q, httplib::Response& r) { ServeManifest(q, r); }));
  server_->Get(
      std::string(kLicensePath),
      Logged([this](const httplib::Request& q, httplib::Response& r) { ServeLicense(q, r); }));
  server_->Get(
      std::string(kPackagePrefix) + "[^/]+",
      Logged([this](const httplib::Request& q, httplib::Response& r) { ServePackage(q, r); }));
}

std::string ReleaseServer::BuildManifest() const {
  if (!options_.manifest.empty()) {
    const std::pair<std::string_view, std::string> fields[] = {
        {"{url}", package_url()},
        {"{sha512}", package_sha512_},
        {"{size}", std::to_string(package_size_)},
        {"{host}", host()}};
    std::string text = options_.manifest;
    for (const auto& [name, value] : fields) {
      for (std::size_t at = text.find(name); at != std::string::npos;
           at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }
  std::string url = package_url();
  if (HasFault(Fault::kMalformedUrl))
    url = "https://[" + host() + std::string(kPackagePrefix) + "x";
  std::string sha512 = package_sha512_;
  if (HasFault(Fault::kWrongSha512)) {
    sha512 = std::string(86, 'A') + "==";
  }
  std::uint64_t size = package_size_;
  if (HasFault(Fault::kHugeAnnounce))
    size = kHugeAnnounceSize;
  if (HasFault(Fault::kSizeMismatch))
    size += 1;
  const bool with_sha = !sha512.empty() && !HasFault(Fault::kNoSha512);
  std::string text = "version: " + options_.version + "\nfiles:\n";
  if (HasFault(Fault::kCommentUrlManifest)) {
    text += "  # was url: https://" + host() + std::string(kCommentUrlPath) + "\n";
  }
  if (HasFault(Fault::kManifestWithoutUrl)) {
    text += "  - file: " + url + "\n";
  } else {
    text += "  - url: " + url + "\n";
  }
  if (with_sha)
    text += "    sha512: " + sha512 + "\n";
  if (!HasFault(Fault::kGrowingBody) && !HasFault(Fault::kSeesawBody))
    text += "    size: " + std::to_string(size) + "\n";
  text += "path: " + url.substr(url.rfind('/') + 1) + "\n";
  if (with_sha)
    text += "sha512: " + sha512 + "\n";
  text += "releaseDate: '" + ReleaseDate() + "'\n";
  if (HasFault(Fault::kCrlfManifest)) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
      text.insert(at, 1, '\r');
    }
  }
  return text;
}

void ReleaseServer::ServeManifest(const httplib::Request&, httplib::Response& response) {
  if (HasFault(Fault::kManifest404)) {
    response.status = 404;
    return;
  }
  response.set_content(HasFault(Fault::kGarbageManifest) ? GarbageManifest() : BuildManifest(),
                       "text/yaml");
}

void ReleaseServer::ServeLicense(const httplib::Request& request, httplib::Response& response) {
  std::error_code ec;
  const std::uintmax_t size = options_.license.empty() ? 0 : fs::file_size(options_.license, ec);
  if (options_.license.empty() || ec) {
    response.status = 404;
    return;
  }
  ServeFileBody(request, response, options_.license, size, "application/rtf");
}

void ReleaseServer::ServePackage(const httplib::Request& request, httplib::Response& response) {
  if (HasFault(Fault::kPackage404) || options_.package.empty() ||
      request.path != std::string(kPackagePrefix) + options_.package.filename().string()) {
    response.status = 404;
    return;
  }
  if (HasFault(Fault::kPackage500)) {
    response.status = 500;
    return;
  }
  if (HasFault(Fault::kGrowingBody) || HasFault(Fault::kSeesawBody)) {
    ServeGrowing(request, response);
    return;
  }
  if (HasFault(Fault::kRedirectHttp)) {
    response.set_redirect("http://" + host() + request.path);
    return;
  }
  if (HasFault(Fault::kRedirectLoop)) {
    response.set_redirect(package_url());
    return;
  }
  if (HasFault(Fault::kBadContentLength)) {
    response.set_header("Content-Length", "-1");
    return;
  }
  if (HasFault(Fault::kHugeAnnounce) || HasFault(Fault::kTrickleBody) ||
      HasFault(Fault::kSlow50k)) {
    ServeSlowly(response);
    return;
  }
  const char* type = "application/octet-stream";
  if (HasFault(Fault::kCutBodyReset) || HasFault(Fault::kCutBodyClose) ||
      HasFault(Fault::kIgnoreRange) || HasFault(Fault::kEtagChanges) ||
      HasFault(Fault::kPacedBody) || HasFault(Fault::kWholeResume) ||
      (!HasFault(Fault::kNoContentLength) && !HasFault(Fault::kShortBody) &&
       !HasFault(Fault::kSlowBody) && !HasFault(Fault::kStallBody))) {
    ServeFileBody(request, response, options_.package, package_size_, type);
    return;
  }
  auto file = std::make_shared<std::ifstream>(options_.package, std::ios::binary);
  const std::size_t size = static_cast<std::size_t>(package_size_);
  if (HasFault(Fault::kNoContentLength)) {
    auto offset = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider(
        type, [file, offset, size](std::size_t, httplib::DataSink& sink) {
          const std::size_t length = std::min(kBlock, size - *offset);
          if (length > 0 && !SendFileRange(*file, *offset, length, sink))
            return false;
          *offset += length;
          if (*offset == size)
            sink.done();
          return true;
        });
    return;
  }
  const bool short_body = HasFault(Fault::kShortBody);
  const bool slow = HasFault(Fault::kSlowBody);
  const bool stall = HasFault(Fault::kStallBody);
  response.set_content_provider(
      size, type,
      [this, file, size, short_body, slow, stall](std::size_t offset, std::size_t,
                                                  httplib::DataSink& sink) {
        if (short_body && offset >= size / 2)
          return false;  // drops the connection
        if (stall && offset > 0) {
          WaitForStop(std::chrono::minutes(2));
          return false;
        }
        if (slow && offset > 0 && WaitForStop(std::chrono::milliseconds(100)))
          return false;
        std::size_t length = std::min((slow || stall) ? kSlowBlock : kBlock, size - offset);
        if (short_body)
          length = std::min(length, size / 2 - offset);
        return SendFileRange(*file, offset, length, sink);
      });
}

void ReleaseServer::ServeSlowly(httplib::Response& response) {
  auto file = std::make_shared<std::ifstream>(options_.package, std::ios::binary);
  const auto size = static_cast<std::size_t>(package_size_);
  const bool huge = HasFault(Fault::kHugeAnnounce);
  const bool moving = HasFault(Fault::kSlow50k);
  const std::size_t announced = huge ? static_cast<std::size_t>(kHugeAnnounceSize) : size;
  response.set_content_provider(
      announced, "application/octet-stream",
      [this, file, size, huge, moving](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (moving) {
          if (offset > 0 && WaitForStop(std::chrono::milliseconds(100)))
            return false;
          return SendFileRange(*file, offset, std::min(k50kBlock, size - offset), sink);
        }
        if (huge && offset == 0)
          return SendFileRange(*file, 0, std::min(kSlowBlock, size), sink);
        if (offset > 0 && WaitForStop(std::chrono::seconds(1)))
          return false;
        // Past the real package (a huge announcement), zeros.
        if (offset < size)
          return SendFileRange(*file, offset, 1, sink);
        return sink.write("", 1);
      });
}

std::vector<LoggedRequest> ReleaseServer::Requests() const {
  std::lock_guard lock(log_mutex_);
  return requests_;
}

std::vector<LoggedRequest> ReleaseServer::RequestsTo(std::string_view path) const {
  std::vector<LoggedRequest> matching;
  for (auto& request : Requests()) {
    if (request.path == path)
      matching.push_back(std::move(request));
  }
  return matching;
}

std::uint64_t ReleaseServer::BytesSent(std::string_view path) const {
  std::lock_guard lock(log_mutex_);
  const auto found = bytes_sent_.find(std::string(path));
  return found == bytes_sent_.end() ? 0 : found->second;
}

void ReleaseServer::CountSent(const std::string& path, std::uint64_t bytes) {
  std::lock_guard lock(log_mutex_);
  bytes_sent_[path] += bytes;
}

std::size_t ReleaseServer::AnsweredTo(std::string_view path) const {
  std::lock_guard lock(log_mutex_);
  return static_cast<std::size_t>(std::count(answered_.begin(), answered_.end(), path));
}

void ReleaseServer::LogRequest(const LoggedRequest& request) {
  const std::string line = ToJsonLine(request);
  std::lock_guard lock(log_mutex_);
  requests_.push_back(request);
  std::ofstream(options_.dir / "requests.jsonl", std::ios::app) << line << "\n";
}

void ReleaseServer::AppendJsonLine(const std::string& json) {
  std::lock_guard lock(log_mutex_);
  std::ofstream(options_.dir / "requests.jsonl", std::ios::app) << json << "\n";
}

}  // namespace release_server
