#include "platform/net/AsyncRequests.h"

#include <algorithm>
#include <cctype>

#include "platform/net/ConnectionGate.h"
#include "platform/net/CurlLibrary.h"
#include "platform/net/DesktopProxy.h"
#include "platform/net/TrustStore.h"

namespace platform::net {

struct AsyncRequests::Transfer {
  explicit Transfer(const CurlApi& api) : curl(api) {}
  const CurlApi& curl;
  RequestId id = 0;
  std::string url;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;
  Completion done;
  AsyncResult result;

  ~Transfer() {
    if (easy != nullptr)
      curl.easy_cleanup(easy);
    if (header_list != nullptr)
      curl.slist_free_all(header_list);
  }
};

namespace {

// Collects "Name: value" response lines; a new status line (redirects are not followed, but
// 1xx interim answers come first) starts the set afresh.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<AsyncResult*>(user);
  const size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    result->headers.clear();
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos)
    return length;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string value = line.substr(colon + 1);
  const size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? std::string() : value.substr(first);
  result->headers[name] = value;
  return length;
}

// The response body is not used by any caller: it is read and dropped.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

AsyncRequests::AsyncRequests(std::string ca_bundle)
    : ca_bundle_(std::move(ca_bundle)), curl_(Curl()) {
  if (curl_ != nullptr)
    multi_ = curl_->multi_init();
  if (multi_ != nullptr)
    thread_ = std::thread([this] { Run(); });
}

AsyncRequests::~AsyncRequests() {
  Shutdown();
  if (multi_ != nullptr)
    curl_->multi_cleanup(static_cast<CURLM*>(multi_));
}

RequestId AsyncRequests::Create(const AsyncRequest& request) {
  if (multi_ == nullptr || request.url.rfind("https://", 0) != 0)
    return 0;
  // A URL that does not parse (a bad host setting) fails here, not later on the thread.
  const CurlApi& curl = *curl_;
  CURLU* parsed = curl.url();
  const bool valid =
      parsed != nullptr && curl.url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK;
  curl.url_cleanup(parsed);
  if (!valid)
    return 0;
  auto transfer = std::make_unique<Transfer>(curl);
  transfer->easy = curl.easy_init();
  if (transfer->easy == nullptr)
    return 0;
  CURL* easy = transfer->easy;
  transfer->url = request.url;
  bool ok = curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  ok = ok && LimitSchemes(curl, easy, CURLOPT_PROTOCOLS_STR, /*http=*/false);
  ok = ok && ApplyTrust(curl, easy, FindTrustLocations(ca_bundle_));
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // An abort never waits for a name lookup in progress: with a name server that does not
  // answer, Shutdown would otherwise block until the resolver gives up (10 s and more).
  // libcurl before 7.87 does not know it and waits.
  curl.easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
  curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &transfer->result);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DiscardBody);
  for (const std::string& header : request.headers)
    transfer->header_list = curl.slist_append(transfer->header_list, header.c_str());
  if (transfer->header_list != nullptr)
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
  if (request.method == "POST") {
    transfer->body = request.body;
    curl.easy_setopt(easy, CURLOPT_POST, 1L);
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
    curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer->body.size()));
  } else if (request.method != "GET") {
    ok = false;
  }
  if (!ok)
    return 0;

  std::lock_guard lock(mutex_);
  if (stopping_)
    return 0;
  const RequestId id = next_id_++;
  transfer->id = id;
  curl.easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(id));
  created_[id] = std::move(transfer);
  return id;
}

void AsyncRequests::Start(RequestId id, Completion done) {
  {
    std::lock_guard lock(mutex_);
    auto it = created_.find(id);
    if (it == created_.end())
      return;
    it->second->done = std::move(done);
    to_start_.push_back(id);
  }
  curl_->multi_wakeup(static_cast<CURLM*>(multi_));
}

void AsyncRequests::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable())
      return;
    stopping_ = true;
  }
  stop_.request_stop();  // a proxy lookup in progress gives up
  if (multi_ != nullptr)
    curl_->multi_wakeup(static_cast<CURLM*>(multi_));
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
  std::lock_guard lock(mutex_);
  created_.clear();
  to_start_.clear();
}

void AsyncRequests::FinishTransfer(void* easy, int code) {
  char* private_data = nullptr;
  curl_->easy_getinfo(static_cast<CURL*>(easy), CURLINFO_PRIVATE, &private_data);
  const auto id = static_cast<RequestId>(reinterpret_cast<std::uintptr_t>(private_data));
  auto it = running_.find(id);
  if (it == running_.end())
    return;
  std::unique_ptr<Transfer> transfer = std::move(it->second);
  running_.erase(it);
  curl_->multi_remove_handle(static_cast<CURLM*>(multi_), transfer->easy);
  AsyncResult& result = transfer->result;
  curl_->easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &result.status);
  result.transferred = code == CURLE_OK;
  if (code != CURLE_OK) {
    result.error = curl_->easy_strerror(static_cast<CURLcode>(code));
    result.status = 0;
  }
  if (transfer->done)
    transfer->done(id, result);
}

void AsyncRequests::Run() {
  WaitBeforeConnecting();
  const CurlApi& curl = *curl_;
  CURLM* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> starting;
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        break;
      for (RequestId id : to_start_) {
        auto it = created_.find(id);
        if (it == created_.end())
          continue;
        starting.push_back(std::move(it->second));
        created_.erase(it);
      }
      to_start_.clear();
    }
    for (auto& transfer : starting) {
      CURL* easy = transfer->easy;
      const RequestId id = transfer->id;
      // Asked here, not by the caller: the desktop's answer may take a PAC script's time.
      if (const std::string proxy = DesktopProxyFor(transfer->url, stop_.get_token());
          !proxy.empty())
        curl.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
      running_[id] = std::move(transfer);
      if (curl.multi_add_handle(multi, easy) != CURLM_OK) {
        AsyncResult failed;
        failed.error = "request could not be started";
        Completion done = std::move(running_[id]->done);
        running_.erase(id);
        if (done)
          done(id, failed);
      }
    }
    int still_running = 0;
    curl.multi_perform(multi, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE)
        FinishTransfer(message->easy_handle, message->data.result);
    }
    curl.multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& [id, transfer] : running_)
    curl.multi_remove_handle(multi, transfer->easy);
  running_.clear();
}

}  // namespace platform::net
