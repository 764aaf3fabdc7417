#include "engine/MemorySink.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/NetCategory.h"
#include "system/SystemInfo.h"

namespace {

constexpr std::uint64_t kReadSize = 256 * 1024;
constexpr int kStatusUnreadable = 505;

}  // namespace

MemorySink::MemorySink(std::stop_token stop, ProgressIndicator* progress)
    : stop_(std::move(stop)), progress_(progress) {}

bool MemorySink::OnResponse(int status, std::int64_t content_length) {
  if (status <= 0) return Fail(kStatusUnreadable);
  if (status >= 400) return Fail(status);
  if (content_length <= 0) return Fail(net_errc::kUnknownSize);
  // A package larger than the machine's memory cannot be held; refuse it before allocating
  // (some allocators end the process on such a request instead of throwing).
  const std::uint64_t memory = GetTotalPhysicalMemory();
  if (memory != 0 && static_cast<std::uint64_t>(content_length) > memory) return Fail(ENOMEM);
  try {
    buffer_.resize(static_cast<std::size_t>(content_length));
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  } catch (const std::length_error&) {
    return Fail(ENOMEM);
  }
  announced_ = static_cast<std::uint64_t>(content_length);
  if (progress_ != nullptr) progress_->SetTotal(announced_);
  return true;
}

bool MemorySink::OnBody(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > announced_ - received_) return Fail(net_errc::kSizeMismatch);
  std::memcpy(buffer_.data() + received_, bytes.data(), bytes.size());
  received_ += bytes.size();
  if (received_ - reported_ >= kReadSize || received_ == announced_) ReportProgress();
  if (stop_.stop_requested()) {
    stopped_ = true;
    return false;
  }
  return true;
}

std::vector<std::uint8_t> MemorySink::Finish(const platform::net::GetResult& result,
                                             std::error_code& error) {
  ReportProgress();
  if (stopped_) return {};
  int code = error_;
  if (code == 0) code = result.transfer_error;
  if (code == 0 && !result.responded) code = kStatusUnreadable;
  if (code == 0 && received_ != announced_) code = net_errc::kSizeMismatch;
  if (code != 0) {
    error = NetError(code);
    return {};
  }
  return std::move(buffer_);
}

bool MemorySink::Fail(int code) {
  error_ = code;
  return false;
}

void MemorySink::ReportProgress() {
  if (progress_ != nullptr && announced_ != 0 && reported_ != received_) {
    progress_->SetCurrent(received_);
  }
  reported_ = received_;
}
