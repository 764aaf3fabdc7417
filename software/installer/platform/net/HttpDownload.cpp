#include "platform/net/HttpDownload.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/net/CurlLibrary.h"
#include "platform/net/DesktopProxy.h"
#include "platform/net/TrustStore.h"

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State shared by libcurl's callbacks during one Get.
struct Transfer {
  const CurlApi* curl = nullptr;
  CURL* easy = nullptr;
  ResponseSink* sink = nullptr;
  GetResult result;
  bool request_sent = false;  // the connection is up and the request is on its way
  bool saw_location = false;  // the current header block has a Location header
  bool saw_header = false;    // some response bytes have arrived
  ResponseHead head;          // the headers of the current block
  Clock::time_point last_activity = Clock::now();
  std::uint64_t bytes = 0;  // response bytes (headers and body) received so far
  // Where the current minimum-rate window began.
  Clock::time_point window_start = Clock::now();
  std::uint64_t window_start_bytes = 0;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The value of header `line` when its name is `name` (with the colon), blanks and line end
// trimmed.
bool HeaderValue(std::string_view line, std::string_view name, std::string& value) {
  if (!StartsWithNoCase(line, name))
    return false;
  std::string_view rest = line.substr(name.size());
  const auto first = rest.find_first_not_of(" \t");
  const auto last = rest.find_last_not_of(" \t\r\n");
  value = first == std::string_view::npos ? std::string()
                                          : std::string(rest.substr(first, last - first + 1));
  return true;
}

int OnPrerequest(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->request_sent = true;
  transfer->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// One header line at a time; a blank line ends a header block. The block of the final
// response (not an interim 1xx, not a redirect that libcurl follows) opens the response.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->last_activity = Clock::now();
  transfer->bytes += length;
  transfer->saw_header = true;
  const std::string_view line(data, length);
  if (StartsWithNoCase(line, "HTTP/")) {
    transfer->saw_location = false;
    transfer->head = {};
    return length;
  }
  if (StartsWithNoCase(line, "location:"))
    transfer->saw_location = true;
  ResponseHead& head = transfer->head;
  if (HeaderValue(line, "etag:", head.etag) ||
      HeaderValue(line, "last-modified:", head.last_modified) ||
      HeaderValue(line, "content-range:", head.content_range)) {
    return length;
  }
  if (line != "\r\n" && line != "\n")
    return length;

  long status = 0;
  transfer->curl->easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) {
    transfer->saw_header = false;  // a proxy's answer to CONNECT: the server has yet to answer
    return length;
  }
  if (status >= 100 && status < 200)
    return length;
  if (IsFollowedRedirect(status) && transfer->saw_location) {
    transfer->saw_header = false;  // the next server has yet to answer
    return length;
  }
  curl_off_t content_length = -1;
  transfer->curl->easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
  transfer->result.responded = true;
  transfer->head.status = static_cast<int>(status);
  transfer->head.content_length = content_length;
  if (!transfer->sink->OnResponse(transfer->head)) {
    transfer->result.ended_by_sink = true;
    return 0;
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->last_activity = Clock::now();
  transfer->bytes += length;
  if (!transfer->result.responded) {
    // A body without a final header block (HTTP/0.9 style) never reaches the sink.
    return 0;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (!transfer->sink->OnBody({bytes, length})) {
    transfer->result.ended_by_sink = true;
    return 0;
  }
  return length;
}

struct EasyCleanup {
  const CurlApi* curl;
  void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
struct MultiCleanup {
  const CurlApi* curl;
  void operator()(CURLM* multi) const { curl->multi_cleanup(multi); }
};
struct ListCleanup {
  const CurlApi* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

// False when a setting the transfer's safety depends on did not take.
bool Configure(CURL* easy,
               const std::string& url,
               const GetSettings& settings,
               Transfer& transfer) {
  const CurlApi& curl = *transfer.curl;
  curl.easy_setopt(easy, CURLOPT_URL, url.c_str());
  if (const std::string proxy = DesktopProxyFor(url, settings.stop); !proxy.empty())
    curl.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  // A proxy's answer to CONNECT ("200 Connection established") is not the server's response;
  // libcurl older than 7.54 still passes it on, and OnHeader sets it aside.
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl.easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(settings.max_block));
  curl.easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnPrerequest);
  curl.easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  return LimitSchemes(curl, easy, CURLOPT_PROTOCOLS_STR, /*http=*/true) &&
         LimitSchemes(curl, easy, CURLOPT_REDIR_PROTOCOLS_STR, /*http=*/false) &&
         ApplyTrust(curl, easy, FindTrustLocations(settings.ca_file));
}

// Results of Run besides libcurl's own.
constexpr int kTimedOut = -1;
constexpr int kStopped = -2;

// Whether the window that ends now brought fewer bytes than the minimum rate asks for; a window
// that brought enough starts the next one. Measured here rather than by libcurl, whose recent
// speed a burst now and then keeps above the limit while the average stays far below it.
bool TooSlow(const GetSettings& settings, Transfer& transfer, Clock::time_point now) {
  if (settings.min_rate_window.count() <= 0 ||
      now - transfer.window_start < settings.min_rate_window)
    return false;
  const auto least =
      static_cast<std::uint64_t>(settings.min_rate) * settings.min_rate_window.count();
  if (transfer.bytes - transfer.window_start_bytes < least)
    return true;
  transfer.window_start = now;
  transfer.window_start_bytes = transfer.bytes;
  return false;
}

// Drives the transfer; returns libcurl's result, kTimedOut when the receive time-out or the
// minimum rate ended it, or kStopped when the stop was requested.
int Run(CURLM* multi, const GetSettings& settings, Transfer& transfer) {
  const CurlApi& curl = *transfer.curl;
  for (;;) {
    if (settings.stop.stop_requested())
      return kStopped;
    int running = 0;
    if (curl.multi_perform(multi, &running) != CURLM_OK)
      return CURLE_OUT_OF_MEMORY;
    if (running == 0)
      break;
    const Clock::time_point now = Clock::now();
    if (transfer.request_sent && now - transfer.last_activity > settings.receive_timeout)
      return kTimedOut;
    if (TooSlow(settings, transfer, now))
      return kTimedOut;
    curl.multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  int queued = 0;
  while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE)
      return message->data.result;
  }
  return CURLE_OK;
}

// Whether a failed transfer never reached the server, so that another attempt may succeed.
bool Unreached(int code, long os_errno, bool saw_header) {
  if (saw_header)
    return false;
  switch (code) {
    case kTimedOut:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    // A handshake cut by the network, not one the peer refused.
    case CURLE_SSL_CONNECT_ERROR:
      return os_errno != 0;
    default:
      return false;
  }
}

// Whether a transfer whose response had begun ended because its body stopped coming.
bool BodyCut(int code) {
  switch (code) {
    case kTimedOut:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

GetResult Get(std::string_view url,
              const GetSettings& settings,
              ResponseSink& sink,
              const std::vector<std::string>& headers) {
  Transfer transfer;
  transfer.sink = &sink;
  const CurlApi* curl = Curl();
  if (curl == nullptr) {
    // No libcurl on this system: nothing can be sent.
    transfer.result.not_started = true;
    transfer.result.transfer_error = kTransferNoHandles;
    return transfer.result;
  }
  transfer.curl = curl;
  std::unique_ptr<CURL, EasyCleanup> easy(curl->easy_init(), EasyCleanup{curl});
  std::unique_ptr<CURLM, MultiCleanup> multi(curl->multi_init(), MultiCleanup{curl});
  transfer.easy = easy.get();
  const std::string url_text(url);
  if (!easy || !multi || !Configure(easy.get(), url_text, settings, transfer)) {
    transfer.result.not_started = true;
    transfer.result.transfer_error = kTransferNoHandles;
    return transfer.result;
  }
  std::unique_ptr<curl_slist, ListCleanup> header_list(nullptr, ListCleanup{curl});
  for (const std::string& header : headers) {
    curl_slist* longer = curl->slist_append(header_list.get(), header.c_str());
    if (longer == nullptr) {
      transfer.result.not_started = true;
      transfer.result.transfer_error = kTransferNoHandles;
      return transfer.result;
    }
    (void)header_list.release();  // `longer` is the same list, grown
    header_list.reset(longer);
  }
  if (header_list)
    curl->easy_setopt(easy.get(), CURLOPT_HTTPHEADER, header_list.get());
  if (curl->multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    transfer.result.not_started = true;
    transfer.result.transfer_error = kTransferNoHandles;
    return transfer.result;
  }
  const int code = Run(multi.get(), settings, transfer);
  curl->multi_remove_handle(multi.get(), easy.get());

  if (code == kStopped) {
    transfer.result.stopped = true;
    return transfer.result;
  }
  long os_errno = 0;
  curl->easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &os_errno);
  if (code == kTimedOut) {
    // The receive time-out or the minimum rate: a time-out, as libcurl's own would be.
    transfer.result.transfer_error = TransferErrorFromCurl(CURLE_OPERATION_TIMEDOUT, 0, 0);
  } else if (transfer.result.ended_by_sink && code == CURLE_WRITE_ERROR) {
    transfer.result.transfer_error = 0;
  } else if (code == CURLE_PARTIAL_FILE && transfer.result.responded) {
    transfer.result.transfer_error = 0;  // the body ended early on a clean close
  } else {
    long verify_result = 0;
    curl->easy_getinfo(easy.get(), CURLINFO_SSL_VERIFYRESULT, &verify_result);
    if (curl->gnutls)
      verify_result = VerifyCodeFromGnuTls(verify_result);
    transfer.result.transfer_error = TransferErrorFromCurl(code, os_errno, verify_result);
  }
  transfer.result.unreached =
      transfer.result.transfer_error != 0 && Unreached(code, os_errno, transfer.saw_header);
  transfer.result.cut =
      transfer.result.responded && !transfer.result.ended_by_sink && BodyCut(code);
  return transfer.result;
}

}  // namespace platform::net
