#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace release_server {

// Paths the installer asks for.
inline constexpr std::string_view kManifestPath = "/updater/v2/update/Stable/Stable.yml";
inline constexpr std::string_view kLicensePath = "/darovedir/electron/license.rtf";
inline constexpr std::string_view kPackagePrefix = "/download/";

// Faults a test or demo can switch on, by the names the command line takes.
enum class Fault {
  kPackage404,          // "package-404": the package answers 404
  kPackage500,          // "package-500": the package answers 500
  kNoContentLength,     // "no-content-length": the package is sent chunked
  kShortBody,           // "short-body": half the package, then the connection closes
  kSlowBody,            // "slow-body": 64 KiB every 100 ms
  kStallBody,           // "stall-body": 64 KiB, then nothing until the server stops
  kManifestWithoutUrl,  // "no-url": the manifest names the package without "url: "
  kManifest404,         // "manifest-404": the manifest answers 404
  kWrongSha512,         // "wrong-sha512": the manifest's sha512 is not the package's
  kNoSha512,            // "no-sha512": the manifest's entry has no sha512
  kGarbageManifest,     // "garbage-manifest": the manifest is 10 MB of random bytes
  kTelemetrySlow,       // "telemetry-slow": each hit and envelope is held 30 s, then answered
  kTelemetry429,        // "telemetry-429": hits and envelopes answer 429 with Retry-After: 60
  kHugeAnnounce,        // "huge-announce": package and manifest say 2 GiB; 64 KiB, then 1 byte/s
  kTrickleBody,         // "trickle-body": the package's bytes at 1 byte/s
  kSlow50k,             // "slow-50k": the package at 50 KiB/s (5 KiB every 100 ms)
  kCrlfManifest,        // "crlf-manifest": the manifest's lines end in CR LF
  kCommentUrlManifest,  // "comment-url-manifest": a "# ... url: ..." comment above the entry
  kMalformedUrl,        // "malformed-url": the manifest's package URL cannot be parsed
  kRedirectHttp,        // "redirect-http": the package redirects to plain http
  kRedirectLoop,        // "redirect-loop": the package redirects to itself, endlessly
  kBadContentLength,    // "bad-content-length": the package announces Content-Length -1
  kSizeMismatch,        // "size-mismatch": the manifest's size is one more than the package's
  // The first Options::cuts answers of the package and of the licence (counted from the start
  // or the last SetFaults; answers to a span, "Range: bytes=N-M", counted apart from the rest)
  // stop after half of what they had to send: "cut-body-reset" with a TCP reset,
  // "cut-body-close" with a clean close.
  kCutBodyReset,
  kCutBodyClose,
  kIgnoreRange,  // "ignore-range": every answer is 200 with the whole body, Range or not
  // "etag-changes": the first answer of the package and of the licence (counted the same way,
  // spans apart) has other bytes of the same size under another ETag (a stale copy); later ones
  // the real.
  kEtagChanges,
  // "growing-body": the manifest gives no size; answer N of the package (from 1) announces
  // N x 70 KiB more than the last, sends N x 70 KiB of zeros and closes the connection.
  kGrowingBody,
  // "seesaw-body": the manifest gives no size; odd answers of the package announce a new size
  // under a new ETag and send again as much as was ever sent (at least 70 KiB), even ones answer
  // the Range asked for with 206 and bring 70 KiB beyond that; each closes the connection early.
  kSeesawBody,
  // "paced-body": the package's answers (Range included) at 2.5 MiB/s, 256 KiB every 100 ms.
  kPacedBody,
  // "whole-resume": the first request for the rest of the package ("Range: bytes=N-") is
  // answered with the whole body, as a cache that does not hold the range would.
  kWholeResume,
};

// The size "huge-announce" announces, and the path its comment URL names.
inline constexpr std::uint64_t kHugeAnnounceSize = std::uint64_t{2} << 30;
inline constexpr std::string_view kCommentUrlPath = "/download/from-a-comment.exe";

// Parses a fault name ("package-404"); false when it is unknown.
bool ParseFault(std::string_view name, Fault& fault);
std::string_view FaultName(Fault fault);

struct Options {
  std::filesystem::path dir;      // cert.pem, key.pem, port and requests.jsonl live here
  std::uint16_t port = 0;         // 0: any free port
  std::filesystem::path package;  // empty: the package answers 404
  std::filesystem::path license;  // empty: the licence answers 404
  std::set<Fault> faults;
  std::string version = "1.0.0";  // the manifest's "version"
  std::size_t cuts = 2;           // how many answers "cut-body-*" cut
  // When not empty, the manifest's text in place of the one built from the package, with
  // "{url}", "{sha512}", "{size}" and "{host}" replaced by the package's URL, its SHA-512 in
  // base64, its size and the server's host.
  std::string manifest;
};

// One request as the server saw it.
struct LoggedRequest {
  std::string method;
  std::string path;
  std::string query;  // the raw query text after "?", empty when there is none
  std::multimap<std::string, std::string> headers;
  std::string body;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// An HTTPS server on 127.0.0.1 that plays the update service, the package server and the
// licence server. It writes DIR/cert.pem (a self-signed certificate for 127.0.0.1 and
// localhost, kept when already there) and DIR/port, and appends one JSON line per request to
// DIR/requests.jsonl. Stop (or the destructor) ends it; a slow or stalled body gives way at once.
class ReleaseServer {
 public:
  explicit ReleaseServer(Options options);
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;
  ~ReleaseServer();

  // Registers a further route before Start (pattern as cpp-httplib takes it, a regex).
  // Requests to it are logged like every other.
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);

  // Listens and serves on a background thread. False with `error` set when it cannot.
  bool Start(std::string& error);
  void Stop();

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:PORT", the form ZELVON_UPDATE_HOST and ZELVON_LICENSE_HOST take.
  std::string host() const;
  std::filesystem::path cert_path() const { return options_.dir / "cert.pem"; }
  // The package's URL as the manifest names it.
  std::string package_url() const;
  // The package's SHA-512 in base64, as the manifest carries it (that of no bytes without a
  // package).
  const std::string& package_sha512() const { return package_sha512_; }
  const Options& options() const { return options_; }
  // Replaces the faults in force; takes effect from the next request, and counts answers anew
  // for the faults that depend on them.
  void SetFaults(std::set<Fault> faults);
  bool HasFault(Fault fault) const;

  // Every request so far, oldest first.
  std::vector<LoggedRequest> Requests() const;
  // Requests whose path is `path`.
  std::vector<LoggedRequest> RequestsTo(std::string_view path) const;
  // How many requests to `path` have had their answer written so far.
  std::size_t AnsweredTo(std::string_view path) const;
  // How many body bytes the answers to `path` have handed to the connection so far.
  std::uint64_t BytesSent(std::string_view path) const;

  // Appends one record to DIR/requests.jsonl and to Requests(); every request is logged this
  // way, by a route when it arrives, otherwise once it has been answered. Thread-safe.
  void LogRequest(const LoggedRequest& request);
  // Appends one ready-made JSON object (one line, no line feed) to DIR/requests.jsonl.
  void AppendJsonLine(const std::string& json);

  // Waits up to `duration` or until Stop; true when stopping. For handlers that hold back.
  bool WaitForStop(std::chrono::milliseconds duration);

 private:
  void AddRoutes();
  Handler Logged(Handler handler);
  void ServeManifest(const httplib::Request& request, httplib::Response& response);
  void ServePackage(const httplib::Request& request, httplib::Response& response);
  void ServeLicense(const httplib::Request& request, httplib::Response& response);
  // The package or the licence from `file` of `size` bytes: whole (200), or the span a Range
  // asks for (206) when If-Range, if sent, names its ETag. Every answer carries the ETag and
  // Accept-Ranges; the cut and ETag faults apply.
  void ServeFileBody(const httplib::Request& request,
                     httplib::Response& response,
                     const std::filesystem::path& file,
                     std::uint64_t size,
                     const char* type);
  void CountSent(const std::string& path, std::uint64_t bytes);
  // The package slowly: "huge-announce", "trickle-body" or "slow-50k".
  void ServeSlowly(httplib::Response& response);
  // The package for "growing-body".
  void ServeGrowing(const httplib::Request& request, httplib::Response& response);
  std::string BuildManifest() const;

  Options options_;
  mutable std::mutex faults_mutex_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::vector<std::pair<std::string, Handler>> extra_gets_;
  std::vector<std::pair<std::string, Handler>> extra_posts_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  std::uintmax_t package_size_ = 0;
  std::string package_sha512_;

  mutable std::mutex log_mutex_;
  std::vector<LoggedRequest> requests_;
  std::vector<std::string> answered_;  // paths, in the order their answers were written
  std::map<std::string, std::uint64_t> bytes_sent_;     // body bytes per path
  std::map<std::string, std::size_t> answers_started_;  // answers per path whose body began
  std::map<std::string, std::size_t> cut_counts_;       // the same by kind, spans apart ("#span")
  std::map<std::string, std::size_t> resumes_;          // requests for the rest, per path
  std::uint64_t seesaw_size_ = 0;   // "seesaw-body": the size the last whole answer announced
  std::uint64_t seesaw_reach_ = 0;  // and the most it has sent of any body

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

// Turns an httplib request into a log record.
LoggedRequest ToLoggedRequest(const httplib::Request& request);
// One JSON object on one line: method, path, query, headers, body (or body_base64 when the
// body is not valid UTF-8).
std::string ToJsonLine(const LoggedRequest& request);

// Further services of the server (analytics, error reports) register their routes here; Start
// calls it before listening.
void AddServiceRoutes(ReleaseServer& server);

}  // namespace release_server
