#include "engine/MemorySink.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/NetCategory.h"
#include "system/SystemInfo.h"

namespace {

constexpr std::uint64_t kReadSize = 256 * 1024;
constexpr int kStatusUnreadable = 505;
constexpr std::size_t kWarmFrom = 16 << 20;
constexpr std::uintptr_t kWarmStep = 4 << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults in the whole pages of [data, data + size) a few MiB at a time until done or stopped.
// MADV_POPULATE_WRITE leaves contents alone, so the transfer may write the same pages at any
// moment. Kernels without it (before 5.14) refuse it, and the transfer faults the pages itself.
void WarmPages(std::stop_token stop, std::uint8_t* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  while (begin < end && !stop.stop_requested()) {
    const std::uintptr_t length = std::min(kWarmStep, end - begin);
    if (madvise(reinterpret_cast<void*>(begin), length, MADV_POPULATE_WRITE) != 0) return;
    begin += length;
  }
}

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
  if (buffer_.size() >= kWarmFrom) {
    warmer_ = std::jthread(WarmPages, buffer_.data(), buffer_.size());
  }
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

ByteBuffer MemorySink::Finish(const platform::net::GetResult& result, std::error_code& error) {
  StopWarming();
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

void MemorySink::StopWarming() {
  warmer_.request_stop();
  if (warmer_.joinable()) warmer_.join();
}

void MemorySink::ReportProgress() {
  if (progress_ != nullptr && announced_ != 0 && reported_ != received_) {
    progress_->SetCurrent(received_);
  }
  reported_ = received_;
}
