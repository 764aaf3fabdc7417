#include "engine/MemorySink.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/NetCategory.h"

namespace {

constexpr std::uint64_t kReadSize = 256 * 1024;
constexpr int kStatusUnreadable = 505;
constexpr std::size_t kWarmFrom = 16 << 20;
constexpr std::uintptr_t kWarmStep = 2 << 20;
// How far ahead of the bytes received pages are faulted in.
constexpr std::uintptr_t kWarmAhead = 8 << 20;
constexpr std::uint64_t kStopWarming = std::uint64_t{1} << 63;

std::atomic<std::uint64_t> available_for_testing{0};

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// MemAvailable from /proc/meminfo in bytes; 0 when it cannot be read.
std::uint64_t AvailableMemory() {
  if (const std::uint64_t bytes = available_for_testing.load(); bytes != 0)
    return bytes;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:")
      return kib * 1024;
  }
  return 0;
}

// Faults in the whole pages of [data, data + size) a step at a time, never more than
// kWarmAhead beyond the bytes that `arrived` says are in, until done or told to end.
// MADV_POPULATE_WRITE leaves contents alone, so the transfer may write the same pages at any
// moment. Kernels without it (before 5.14) refuse it, and the transfer faults the pages itself.
void WarmPages(std::uint8_t* data, std::size_t size, const std::atomic<std::uint64_t>& arrived) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t begin = (base + page - 1) & ~(page - 1);
  const std::uintptr_t end = (base + size) & ~(page - 1);
  while (begin < end) {
    const std::uint64_t seen = arrived.load(std::memory_order_acquire);
    if ((seen & kStopWarming) != 0)
      return;
    const std::uintptr_t limit =
        std::min<std::uintptr_t>(end, (base + seen + kWarmAhead) & ~(page - 1));
    if (begin >= limit) {
      arrived.wait(seen, std::memory_order_acquire);
      continue;
    }
    const std::uintptr_t length = std::min(kWarmStep, limit - begin);
    if (madvise(reinterpret_cast<void*>(begin), length, MADV_POPULATE_WRITE) != 0)
      return;
    begin += length;
  }
}

}  // namespace

MemorySink::MemorySink(std::stop_token stop,
                       ProgressIndicator* progress,
                       std::uint64_t expected_size,
                       std::uint64_t max_size)
    : stop_(std::move(stop)),
      progress_(progress),
      expected_size_(expected_size),
      max_size_(max_size) {}

MemorySink::~MemorySink() {
  StopWarming();
}

bool MemorySink::OnResponse(int status, std::int64_t content_length) {
  if (status <= 0)
    return Fail(kStatusUnreadable);
  if (status >= 400)
    return Fail(status);
  if (content_length <= 0)
    return Fail(net_errc::kUnknownSize);
  const auto size = static_cast<std::uint64_t>(content_length);
  if (expected_size_ != 0 && size != expected_size_)
    return Fail(net_errc::kManifestSizeMismatch);
  if (size > max_size_)
    return Fail(net_errc::kTooLarge);
  // Refused before allocating: the body will take this much memory once it has arrived, and
  // some allocators end the process on a request they cannot meet instead of throwing.
  const std::uint64_t available = AvailableMemory();
  if (available != 0 && size > available)
    return Fail(net_errc::kOutOfMemory);
  try {
    // Reserves address space only: the allocator leaves the bytes unwritten, and the pages of
    // a large block are taken from the system as they are first written.
    buffer_.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return Fail(net_errc::kOutOfMemory);
  } catch (const std::length_error&) {
    return Fail(net_errc::kOutOfMemory);
  }
  announced_ = size;
  if (buffer_.size() >= kWarmFrom) {
    warmer_ = std::jthread(WarmPages, buffer_.data(), buffer_.size(), std::cref(arrived_));
  }
  if (progress_ != nullptr)
    progress_->SetTotal(announced_);
  return true;
}

bool MemorySink::OnBody(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > announced_ - received_)
    return Fail(net_errc::kSizeMismatch);
  std::memcpy(buffer_.data() + received_, bytes.data(), bytes.size());
  received_ += bytes.size();
  if (warmer_.joinable()) {
    arrived_.store(received_, std::memory_order_release);
    arrived_.notify_one();
  }
  if (received_ - reported_ >= kReadSize || received_ == announced_)
    ReportProgress();
  if (stop_.stop_requested()) {
    stopped_ = true;
    return false;
  }
  return true;
}

ByteBuffer MemorySink::Finish(const platform::net::GetResult& result, std::error_code& error) {
  StopWarming();
  ReportProgress();
  if (stopped_)
    return {};
  int code = error_;
  if (code == 0)
    code = result.transfer_error;
  if (code == 0 && !result.responded)
    code = kStatusUnreadable;
  if (code == 0 && received_ != announced_)
    code = net_errc::kSizeMismatch;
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
  if (!warmer_.joinable())
    return;
  arrived_.fetch_or(kStopWarming, std::memory_order_release);
  arrived_.notify_one();
  warmer_.join();
}

void MemorySink::ReportProgress() {
  if (progress_ != nullptr && announced_ != 0 && reported_ != received_) {
    progress_->SetCurrent(received_);
  }
  reported_ = received_;
}

void SetAvailableMemoryForTesting(std::uint64_t bytes) {
  available_for_testing = bytes;
}
