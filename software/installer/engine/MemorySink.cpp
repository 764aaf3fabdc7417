#include "engine/MemorySink.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/ContentRange.h"
#include "engine/NetCategory.h"

namespace {

constexpr std::uint64_t kReadSize = 256 * 1024;
constexpr int kStatusUnreadable = 505;
constexpr int kOk = 200;
constexpr int kPartialContent = 206;
// The transfer code of a response that breaks the protocol.
constexpr int kInvalidServerResponse = 12152;
constexpr int kTimeout = 12002;
// Validators longer than this are not sent back: the body starts over instead.
constexpr std::size_t kMaxValidator = 1024;
// The least an attempt must add to the body to count as moving it on, so that a server handing
// out a few bytes per connection cannot keep the download going for ever.
constexpr std::uint64_t kLeastMove = 64 * 1024;
// How often one download takes an answer of another size. A file replaced while it downloads
// changes it once; a server that keeps changing it would have the body sent again from its
// first byte each time, and a 206 between two such answers moves the body on.
constexpr int kMostSizeChanges = 2;

// Whether a validator can go back in an If-Range header: not too long, and without control
// bytes that would break the header or add one of the server's choosing.
bool IsSendableValidator(std::string_view validator) {
  return validator.size() <= kMaxValidator &&
         std::none_of(validator.begin(), validator.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7F;
         });
}

}  // namespace

MemorySink::MemorySink(std::stop_token stop,
                       ProgressIndicator* progress,
                       std::uint64_t expected_size,
                       std::uint64_t max_size,
                       BodyWatcher* watcher)
    : stop_(std::move(stop)),
      progress_(progress),
      watcher_(watcher),
      expected_size_(expected_size),
      max_size_(max_size) {}

MemorySink::~MemorySink() {
  Withdraw();
}

void MemorySink::Withdraw() {
  if (watched_)
    watcher_->OnWithdrawn();
  watched_ = false;
}

std::vector<std::string> MemorySink::BeginAttempt() {
  ReportProgress();  // what the attempt before brought since its last report
  error_ = 0;
  unusable_ = false;
  most_before_ = most_;
  announced_before_ = announced_;
  asked_from_ = 0;
  const std::uint64_t received = buffer_.received();
  if (received > 0 && received < announced_ && !validator_.empty()) {
    asked_from_ = received;
    return {"Range: bytes=" + std::to_string(received) + "-", "If-Range: " + validator_};
  }
  StartOver();
  return {};
}

bool MemorySink::OnResponse(const platform::net::ResponseHead& head) {
  if (head.status <= 0)
    return Fail(kStatusUnreadable);
  if (head.status >= 400)
    return Fail(head.status);
  if (head.status == kPartialContent) {
    if (asked_from_ == 0)
      return Fail(kInvalidServerResponse);
    return TakeRest(head);
  }
  // Only a 200 is a whole body: any other answer below 400 (a redirect that was not followed,
  // 204, ...) carries none to keep.
  if (head.status != kOk)
    return Fail(kInvalidServerResponse);
  return TakeWholeBody(head);
}

// A 206 continues the body only when it is exactly the rest asked for, of the same resource.
bool MemorySink::TakeRest(const platform::net::ResponseHead& head) {
  if (SameEntity(head.etag, validator_) && buffer_.received() == asked_from_ &&
      IsRestOfBody(head.content_range, asked_from_, announced_) &&
      head.content_length == static_cast<std::int64_t>(announced_ - asked_from_)) {
    return true;
  }
  validator_.clear();
  unusable_ = true;
  return false;
}

bool MemorySink::TakeWholeBody(const platform::net::ResponseHead& head) {
  // Whatever a Range attempt had kept is replaced from the first byte on.
  StartOver();
  if (head.content_length <= 0)
    return Fail(net_errc::kUnknownSize);
  const auto size = static_cast<std::uint64_t>(head.content_length);
  if (expected_size_ != 0 && size != expected_size_)
    return Fail(net_errc::kManifestSizeMismatch);
  if (size > max_size_)
    return Fail(net_errc::kTooLarge);
  if (announced_ != 0 && size != announced_ && ++size_changes_ > kMostSizeChanges)
    return Fail(net_errc::kSizeMismatch);
  // A body of another size replaces the one held.
  if (size != announced_ && buffer_.Reserve(size))
    return Fail(net_errc::kOutOfMemory);
  validator_.clear();
  const bool weak = head.etag.rfind("W/", 0) == 0;
  if (!head.etag.empty() && !weak)
    validator_ = head.etag;
  else if (!head.last_modified.empty())
    validator_ = head.last_modified;
  if (!IsSendableValidator(validator_))
    validator_.clear();
  if (progress_ != nullptr && size != announced_) {
    progress_->SetTotal(size);
    // Only a body of another size takes the bar back; the first one starts it at 0.
    if (announced_ != 0)
      progress_->SetCurrent(0);
  }
  if (size != announced_)
    shown_ = 0;
  announced_ = size;
  if (watcher_ != nullptr) {
    watcher_->OnBody(buffer_.data(), size, validator_);
    watched_ = true;
  }
  return true;
}

// Forgets the bytes received: the next attempt fills the buffer from its first byte.
void MemorySink::StartOver() {
  Withdraw();
  buffer_.StartOver();
  reported_ = 0;
}

bool MemorySink::OnBody(std::span<const std::uint8_t> bytes) {
  if (announced_ != buffer_.size() || !buffer_.Append(bytes))
    return Fail(net_errc::kSizeMismatch);
  std::uint64_t received = buffer_.received();
  bool rest_held = false;
  if (watched_) {
    // The rest of the body may be held already: then the transfer ends here.
    for (std::span<const std::uint8_t> held = watcher_->HeldFrom(received);
         !held.empty() && received < announced_; held = watcher_->HeldFrom(received)) {
      if (!buffer_.Append(held))
        return Fail(net_errc::kSizeMismatch);
      received = buffer_.received();
      rest_held = true;
    }
    watcher_->OnArrived(received);
  }
  most_ = std::max(most_, received);
  if (received - reported_ >= kReadSize || received == announced_)
    ReportProgress();
  if (stop_.stop_requested()) {
    stopped_ = true;
    return false;
  }
  return !rest_held;
}

bool MemorySink::Complete() const {
  return error_ == 0 && !unusable_ && announced_ != 0 && buffer_.size() == announced_ &&
         buffer_.received() == announced_;
}

bool MemorySink::WorthAnotherAttempt(const platform::net::GetResult& result) const {
  if (stopped_ || result.stopped || error_ != 0 || Complete())
    return false;
  if (unusable_)
    return true;
  if (!result.responded)
    return result.unreached;
  // A time-out that brought next to nothing is final: a server that trickles or sits still
  // is not given another 30 windows of the minimum rate.
  if (result.cut && result.transfer_error == kTimeout && !Moved())
    return false;
  return result.cut;
}

bool MemorySink::Moved() const {
  if (Complete())
    return true;
  // An answer of another size is another body, however much of it came: a server that
  // announces more on every attempt must not keep the download going for ever.
  if (announced_before_ != 0 && announced_ != announced_before_)
    return false;
  return most_ - most_before_ >= kLeastMove;
}

platform::net::ByteBuffer MemorySink::Finish(const platform::net::GetResult& result,
                                             std::error_code& error) {
  buffer_.StopHelpers();
  ReportProgress();
  if (stopped_ || result.stopped) {
    Withdraw();
    return {};
  }
  if (Complete()) {
    watched_ = false;  // the buffer moves to the caller, who tells the watcher when it goes
    return buffer_.Take(digest_);
  }
  Withdraw();
  int code = error_;
  if (code == 0)
    code = result.transfer_error;
  if (code == 0 && !result.responded)
    code = kStatusUnreadable;
  if (code == 0)
    code = net_errc::kSizeMismatch;
  error = NetError(code);
  return {};
}

bool MemorySink::Fail(int code) {
  error_ = code;
  return false;
}

// Tells progress the bytes received when they are more than it was last told.
void MemorySink::ReportProgress() {
  const std::uint64_t received = buffer_.received();
  if (progress_ != nullptr && announced_ != 0 && received > shown_) {
    progress_->SetCurrent(received);
    shown_ = received;
  }
  reported_ = received;
}
