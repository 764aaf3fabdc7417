#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// One blocking HTTP(S) GET on the system's libcurl (CurlLibrary), reported to a sink as it
// arrives. TLS is always verified, against the system's store (TrustStore) or an extra CA file
// when one is given.
namespace platform::net {

struct GetSettings {
  std::string user_agent;
  // Name resolution, TCP connect and TLS handshake together.
  std::chrono::milliseconds connect_timeout{1500};
  // The longest silence allowed once the request is on its way (waiting for the response or
  // for more of its body).
  std::chrono::milliseconds receive_timeout{1500};
  // Fewer than `min_rate` × `min_rate_window` response bytes (headers and body) arriving in any
  // one window, counted back to back from the start, end the transfer as a time-out, however the
  // bytes are spread over the window.
  std::size_t min_rate = 1024;
  std::chrono::seconds min_rate_window{30};
  // The largest block of body bytes handed to the sink at once.
  std::size_t max_block = 256 * 1024;
  // An extra CA file (PEM), trusted with the system's hashed certificate folder where there is
  // one; empty: the system's CA bundle.
  std::string ca_file;
  // A stop requested ends the transfer within about 100 ms, whatever the server is sending.
  std::stop_token stop;
};

// The final response's status line and the headers a download looks at.
struct ResponseHead {
  int status = 0;
  // -1 when the response announces none.
  std::int64_t content_length = -1;
  // Each as sent, without the name and surrounding blanks; empty when missing.
  std::string etag;
  std::string last_modified;
  std::string content_range;
};

// Receives one response. Both calls run on the thread that called Get.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // The final response's status line and headers have arrived (redirects are followed first).
  // False ends the transfer.
  virtual bool OnResponse(const ResponseHead& head) = 0;
  // The next block of body bytes, at most max_block of them. False ends the transfer.
  virtual bool OnBody(std::span<const std::uint8_t> bytes) = 0;
};

struct GetResult {
  // 0, or the transfer code (12000-12175) of the failure that ended the transfer. A body that
  // ends early on a clean close is not a failure: the sink sees fewer bytes than announced.
  int transfer_error = 0;
  // The transfer could not even be set up (no libcurl on the system, no handle, a safety
  // setting refused): nothing was sent.
  bool not_started = false;
  // OnResponse was called: the server answered before the transfer ended.
  bool responded = false;
  // A sink call returned false.
  bool ended_by_sink = false;
  // The stop was requested before the transfer ended; transfer_error is 0.
  bool stopped = false;
  // The body stopped early after the response had begun: the connection broke or timed out, or
  // closed cleanly before the announced length. Asking for the rest may get it.
  bool cut = false;
  // The server could not be reached: the name did not resolve, the connection was refused,
  // timed out or broke before the first byte of a response. Another attempt may succeed; every
  // other failure (a malformed URL, a refused redirect, a broken response, the certificate)
  // would fail the same way again.
  bool unreached = false;
};

// Runs the GET to completion. The proxy is the one the desktop's settings choose for the URL
// (DesktopProxy.h), else the one the usual environment variables name (https_proxy, no_proxy,
// ...); redirects are followed, to https only. `headers` ("Name: value") go with the
// request, and with every request a redirect leads to. Safe to call from several threads.
GetResult Get(std::string_view url,
              const GetSettings& settings,
              ResponseSink& sink,
              const std::vector<std::string>& headers = {});

// The transfer code of a transfer that could not be set up (no handle, no memory).
inline constexpr int kTransferNoHandles = 12001;

// The transfer code for a libcurl result, with the socket's errno and the certificate check's
// result (an OpenSSL verify code; Get translates the status a libcurl on GnuTLS reports with
// VerifyCodeFromGnuTls) to tell similar failures apart; 0 for CURLE_OK.
int TransferErrorFromCurl(int curl_code, long os_errno, long verify_result);

// GnuTLS's certificate status bits as the OpenSSL verify code that stands for the same fault.
long VerifyCodeFromGnuTls(long status);

}  // namespace platform::net
