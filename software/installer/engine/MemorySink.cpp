#include "engine/MemorySink.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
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
constexpr std::size_t kWarmFrom = 16 << 20;
constexpr std::uintptr_t kWarmStep = 2 << 20;
// How far ahead of the bytes received pages are faulted in.
constexpr std::uintptr_t kWarmAhead = 8 << 20;
// The size of a transparent huge page (x86-64, and arm64 with 4 KiB pages). A large buffer asks
// for them: a fault then brings in 2 MiB instead of 4 KiB, and faulting 4 KiB pages in one by
// one costs more than the transfer itself on a loopback or a fast network.
constexpr std::uintptr_t kHugePage = 2 << 20;
// How much the hashing thread hashes at a time: it looks for the stop between steps, and at its
// low priority a step can take long on a busy machine.
constexpr std::uint64_t kHashStep = 128 << 10;
// The hashing thread's nice value: the lowest priority that still makes progress.
constexpr int kHashNice = 19;
// The helper threads are woken each time this much more of the body has arrived.
constexpr std::uint64_t kWakeStep = 1 << 20;
// The top bit of arrived_ tells the helper threads to end.
constexpr std::uint64_t kStopHelpers = std::uint64_t{1} << 63;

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

// Asks for huge pages over the whole 2 MiB blocks of [data, data + size). A system without them
// (or with them switched off) refuses, and the buffer keeps small pages.
void AdviseHugePages(std::uint8_t* data, std::size_t size) {
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (base + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (base + size) & ~(kHugePage - 1);
  if (begin < end)
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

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
                       std::uint64_t max_size)
    : stop_(std::move(stop)),
      progress_(progress),
      expected_size_(expected_size),
      max_size_(max_size) {}

MemorySink::~MemorySink() {
  StopHelpers();
}

std::vector<std::string> MemorySink::BeginAttempt() {
  ReportProgress();  // what the attempt before brought since its last report
  error_ = 0;
  unusable_ = false;
  most_before_ = most_;
  announced_before_ = announced_;
  asked_from_ = 0;
  if (received_ > 0 && received_ < announced_ && !validator_.empty()) {
    asked_from_ = received_;
    return {"Range: bytes=" + std::to_string(received_) + "-", "If-Range: " + validator_};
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
  const bool same_tag = head.etag.empty() || validator_.front() != '"' || head.etag == validator_;
  if (same_tag && received_ == asked_from_ &&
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
  if (size != announced_ && !Allocate(size))
    return false;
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
  return true;
}

bool MemorySink::Allocate(std::uint64_t size) {
  StopHelpers();
  // Refused before allocating: the body will take this much memory once it has arrived, and
  // some allocators end the process on a request they cannot meet instead of throwing.
  const std::uint64_t available = AvailableMemory();
  if (available != 0 && size > available)
    return Fail(net_errc::kOutOfMemory);
  // max_size() is within SIZE_MAX, so this also keeps the cast below exact.
  if (size > buffer_.max_size())
    return Fail(net_errc::kOutOfMemory);
  // A body of another size replaces the one held: the old buffer goes first, uncopied.
  ByteBuffer().swap(buffer_);
  try {
    // Reserves address space only: the allocator leaves the bytes unwritten, and the pages of
    // a large block are taken from the system as they are first written.
    buffer_.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return Fail(net_errc::kOutOfMemory);
  } catch (const std::length_error&) {
    return Fail(net_errc::kOutOfMemory);
  }
  if (buffer_.size() >= kWarmFrom)
    AdviseHugePages(buffer_.data(), buffer_.size());
  touched_ = true;  // the hash starts again with the new buffer
  StartOver();
  return true;
}

// Forgets the bytes received. The helper thread may still be reading them, so it ends before
// they can be written again, and the hash starts from the first byte with a new one.
void MemorySink::StartOver() {
  received_ = 0;
  reported_ = 0;
  if (!touched_)
    return;
  StopHelpers();
  hash_ = platform::hash::Sha512();
  hashed_ = 0;
  touched_ = false;
  StartHelpers();
}

void MemorySink::StartHelpers() {
  arrived_.store(0, std::memory_order_release);
  if (buffer_.size() < kWarmFrom)
    return;
  // Without the threads the transfer faults the pages in itself and Finish hashes the whole
  // body; nothing may unwind through libcurl's callbacks.
  try {
    warmer_ = std::jthread([this] { WarmPages(); });
    if (hashing_)
      hasher_ = std::jthread([this] { HashArrived(); });
  } catch (const std::system_error&) {
  }
}

// The warming thread: faults in the whole pages of the buffer a step at a time, never beyond
// kWarmAhead past the bytes received, until done or told to end. The limit is rounded down to a
// huge page's boundary, so that a fault there never brings in a page reaching past it.
// MADV_POPULATE_WRITE leaves contents alone, so the transfer may write the same pages at any
// moment. Kernels without it (before 5.14) refuse it, and the transfer faults the pages itself.
void MemorySink::WarmPages() {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(buffer_.data());
  std::uintptr_t begin = (base + page - 1) & ~(page - 1);
  const std::uintptr_t end = (base + buffer_.size()) & ~(page - 1);
  while (begin < end) {
    const std::uint64_t seen = arrived_.load(std::memory_order_acquire);
    if ((seen & kStopHelpers) != 0)
      return;
    const std::uintptr_t limit =
        std::min<std::uintptr_t>(end, (base + seen + kWarmAhead) & ~(kHugePage - 1));
    if (begin >= limit) {
      arrived_.wait(seen, std::memory_order_acquire);
      continue;
    }
    const std::uintptr_t length = std::min(kWarmStep, limit - begin);
    if (madvise(reinterpret_cast<void*>(begin), length, MADV_POPULATE_WRITE) != 0)
      return;
    begin += length;
  }
}

// The hashing thread: hashes the bytes received a step at a time, until told to end; Finish
// hashes what is left. It runs at the lowest priority, so that it only takes processor time that
// the transfer (and, on a loopback, the server) does not want, and never slows the transfer down.
// Bytes below arrived_ are not written again while it runs (StartOver ends it first), so
// hashing them races with nothing.
void MemorySink::HashArrived() {
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kHashNice);
  for (;;) {
    const std::uint64_t seen = arrived_.load(std::memory_order_acquire);
    if ((seen & kStopHelpers) != 0)
      return;
    if (seen - hashed_ < kHashStep) {
      arrived_.wait(seen, std::memory_order_acquire);
      continue;
    }
    hash_.Update(std::span(buffer_.data() + hashed_, static_cast<std::size_t>(kHashStep)));
    hashed_ += kHashStep;
  }
}

bool MemorySink::OnBody(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > announced_ - received_)
    return Fail(net_errc::kSizeMismatch);
  std::memcpy(buffer_.data() + received_, bytes.data(), bytes.size());
  received_ += bytes.size();
  most_ = std::max(most_, received_);
  touched_ = true;
  if (warmer_.joinable() || hasher_.joinable()) {
    // The helpers are woken once a step has arrived, not for every block: a wake-up is a system
    // call here and a spin there, taken from the transfer on a machine with few cores.
    const std::uint64_t before = arrived_.exchange(received_, std::memory_order_release);
    if (before / kWakeStep != received_ / kWakeStep || received_ == announced_)
      arrived_.notify_all();
  }
  if (received_ - reported_ >= kReadSize || received_ == announced_)
    ReportProgress();
  if (stop_.stop_requested()) {
    stopped_ = true;
    return false;
  }
  return true;
}

bool MemorySink::Complete() const {
  return error_ == 0 && !unusable_ && announced_ != 0 && received_ == announced_;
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

ByteBuffer MemorySink::Finish(const platform::net::GetResult& result, std::error_code& error) {
  StopHelpers();
  ReportProgress();
  if (stopped_ || result.stopped)
    return {};
  if (Complete()) {
    if (hashing_) {
      hash_.Update(
          std::span(buffer_.data() + hashed_, static_cast<std::size_t>(received_ - hashed_)));
      hashed_ = received_;
      digest_ = hash_.FinishBase64();
    }
    return std::move(buffer_);
  }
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

void MemorySink::StopHelpers() {
  if (!warmer_.joinable() && !hasher_.joinable())
    return;
  arrived_.fetch_or(kStopHelpers, std::memory_order_release);
  arrived_.notify_all();
  if (warmer_.joinable())
    warmer_.join();
  if (hasher_.joinable())
    hasher_.join();
}

// Tells progress the bytes received when they are more than it was last told.
void MemorySink::ReportProgress() {
  if (progress_ != nullptr && announced_ != 0 && received_ > shown_) {
    progress_->SetCurrent(received_);
    shown_ = received_;
  }
  reported_ = received_;
}

void SetAvailableMemoryForTesting(std::uint64_t bytes) {
  available_for_testing = bytes;
}
