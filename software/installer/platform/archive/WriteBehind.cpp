#include "platform/archive/WriteBehind.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace platform::archive {

WriteBehind::~WriteBehind() {
  if (!thread_.joinable())
    return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_one();
  thread_.join();
}

bool WriteBehind::Start() {
  if (thread_.joinable())
    return true;
  try {
    for (Slot& slot : slots_)
      slot.bytes = std::make_unique<char[]>(kSlotSize);
    thread_ = std::thread([this] { Run(); });
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::error_code WriteBehind::Queue(int fd,
                                   const void* data,
                                   std::size_t size,
                                   std::int64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    std::unique_lock lock(mutex_);
    if (failure_)
      return failure_;
    Slot* slot = &slots_[(head_ + published_) % kSlots];
    // A block that does not continue the one being filled starts a slot of its own.
    if (filling_ &&
        (slot->fd != fd || slot->offset + static_cast<std::int64_t>(slot->size) != offset ||
         slot->size == kSlotSize)) {
      Publish();
      slot = &slots_[(head_ + published_) % kSlots];
    }
    if (!filling_) {
      space_.wait(lock, [this] { return published_ < kSlots; });
      slot = &slots_[(head_ + published_) % kSlots];
      slot->size = 0;
      slot->fd = fd;
      slot->offset = offset;
      filling_ = true;
    }
    // The slot being filled is not the thread's until published, so the copy needs no lock.
    lock.unlock();
    const std::size_t take = std::min(size, kSlotSize - slot->size);
    std::memcpy(slot->bytes.get() + slot->size, bytes, take);
    slot->size += take;
    bytes += take;
    size -= take;
    offset += static_cast<std::int64_t>(take);
    if (slot->size == kSlotSize) {
      std::lock_guard relock(mutex_);
      Publish();
    }
  }
  std::lock_guard lock(mutex_);
  return failure_;
}

std::error_code WriteBehind::Drain() {
  std::unique_lock lock(mutex_);
  if (filling_)
    Publish();
  space_.wait(lock, [this] { return published_ == 0; });
  return std::exchange(failure_, {});
}

// Hands the slot being filled to the thread. Called with mutex_ held.
void WriteBehind::Publish() {
  filling_ = false;
  ++published_;
  work_.notify_one();
}

void WriteBehind::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return published_ > 0 || ending_; });
    if (published_ == 0)
      return;  // ending, nothing left
    Slot& slot = slots_[head_];
    const bool drop = ending_ || static_cast<bool>(failure_);
    lock.unlock();
    std::error_code error;
    const char* bytes = slot.bytes.get();
    std::size_t size = drop ? 0 : slot.size;
    std::int64_t offset = slot.offset;
    while (size > 0) {
      const ssize_t n = pwrite(slot.fd, bytes, size, offset);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        error = {errno, std::system_category()};
        break;
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
      offset += n;
    }
    lock.lock();
    if (error && !failure_)
      failure_ = error;
    head_ = (head_ + 1) % kSlots;
    --published_;
    space_.notify_one();
  }
}

}  // namespace platform::archive
