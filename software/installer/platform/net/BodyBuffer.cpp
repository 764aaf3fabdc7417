#include "platform/net/BodyBuffer.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>

namespace platform::net {
namespace {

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

std::error_code OutOfMemory() {
  return std::make_error_code(std::errc::not_enough_memory);
}

}  // namespace

BodyBuffer::~BodyBuffer() {
  StopHelpers();
}

std::error_code BodyBuffer::Reserve(std::uint64_t size) {
  StopHelpers();
  const std::uint64_t available = AvailableMemory();
  if (available != 0 && size > available)
    return OutOfMemory();
  // max_size() is within SIZE_MAX, so this also keeps the cast below exact.
  if (size > buffer_.max_size())
    return OutOfMemory();
  ByteBuffer().swap(buffer_);
  try {
    // Reserves address space only: the allocator leaves the bytes unwritten, and the pages of
    // a large block are taken from the system as they are first written.
    buffer_.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  } catch (const std::length_error&) {
    return OutOfMemory();
  }
  if (buffer_.size() >= kWarmFrom)
    AdviseHugePages(buffer_.data(), buffer_.size());
  touched_ = true;  // the hash starts again with the new buffer
  StartOver();
  return {};
}

// The helper threads may still be reading the bytes received, so they end before those can be
// written again, and the hash starts from the first byte with a new one.
void BodyBuffer::StartOver() {
  received_ = 0;
  if (!touched_)
    return;
  StopHelpers();
  hash_ = hash::Sha512();
  hashed_ = 0;
  touched_ = false;
  StartHelpers();
}

void BodyBuffer::StartHelpers() {
  arrived_.store(0, std::memory_order_release);
  if (buffer_.size() < kWarmFrom)
    return;
  // Without the threads the writer faults the pages in itself and Take hashes the whole body;
  // nothing may unwind through the writer's caller (libcurl's callbacks).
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
// MADV_POPULATE_WRITE leaves contents alone, so the writer may write the same pages at any
// moment. Kernels without it (before 5.14) refuse it, and the writer faults the pages itself.
void BodyBuffer::WarmPages() {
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

// The hashing thread: hashes the bytes received a step at a time, until told to end; Take
// hashes what is left. It runs at the lowest priority, so that it only takes processor time that
// the writer (and, on a loopback, the server) does not want, and never slows the transfer down.
// Bytes below arrived_ are not written again while it runs (StartOver ends it first), so
// hashing them races with nothing.
void BodyBuffer::HashArrived() {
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

bool BodyBuffer::Append(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > buffer_.size() - received_)
    return false;
  std::memcpy(buffer_.data() + received_, bytes.data(), bytes.size());
  received_ += bytes.size();
  touched_ = true;
  if (warmer_.joinable() || hasher_.joinable()) {
    // The helpers are woken once a step has arrived, not for every block: a wake-up is a system
    // call here and a spin there, taken from the writer on a machine with few cores.
    const std::uint64_t before = arrived_.exchange(received_, std::memory_order_release);
    if (before / kWakeStep != received_ / kWakeStep || received_ == buffer_.size())
      arrived_.notify_all();
  }
  return true;
}

void BodyBuffer::StopHelpers() {
  if (!warmer_.joinable() && !hasher_.joinable())
    return;
  arrived_.fetch_or(kStopHelpers, std::memory_order_release);
  arrived_.notify_all();
  if (warmer_.joinable())
    warmer_.join();
  if (hasher_.joinable())
    hasher_.join();
}

ByteBuffer BodyBuffer::Take(std::string& digest) {
  StopHelpers();
  digest.clear();
  if (hashing_) {
    hash_.Update(
        std::span(buffer_.data() + hashed_, static_cast<std::size_t>(received_ - hashed_)));
    hashed_ = received_;
    digest = hash_.FinishBase64();
  }
  buffer_.resize(static_cast<std::size_t>(received_));  // never grows: received_ <= size
  ByteBuffer taken = std::move(buffer_);
  buffer_ = ByteBuffer();
  received_ = 0;
  touched_ = true;
  return taken;
}

void SetAvailableMemoryForTesting(std::uint64_t bytes) {
  available_for_testing = bytes;
}

}  // namespace platform::net
