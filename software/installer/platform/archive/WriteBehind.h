#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::archive {

// Writes a file's blocks on a helper thread, so that the thread that decodes them can go on
// decoding while the system copies the bytes into the file. Blocks are copied into a ring of
// kSlots buffers of kSlotSize bytes, which is all the memory it ever holds: Queue waits while
// every buffer is full. Blocks are written in the order queued; after a failure the blocks
// still queued are dropped until the next Drain. Used from one thread at a time.
class WriteBehind {
 public:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kSlotSize = std::size_t{1} << 20;

  WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Drops what is still queued and ends the thread.
  ~WriteBehind();

  // Starts the helper thread and its buffers unless they run already; false when they cannot be
  // had (the caller then writes itself).
  [[nodiscard]] bool Start();
  // Queues `size` bytes to be written to `fd` at `offset`; `fd` must stay open until Drain has
  // returned. Returns the failure of an earlier write since the last Drain, if any, so that the
  // caller can stop handing blocks on; {} otherwise.
  [[nodiscard]] std::error_code Queue(int fd,
                                      const void* data,
                                      std::size_t size,
                                      std::int64_t offset);
  // Waits until every block queued has been written or dropped; returns the first failure since
  // the last Drain ({} when none) and forgets it.
  [[nodiscard]] std::error_code Drain();

 private:
  struct Slot {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    int fd = -1;
    std::int64_t offset = 0;
  };

  void Publish();
  void Run();

  std::mutex mutex_;
  std::condition_variable work_;   // a slot was published, or the thread must end
  std::condition_variable space_;  // a slot was written: room, or the ring is empty
  std::array<Slot, kSlots> slots_;
  std::size_t head_ = 0;       // the next published slot to write
  std::size_t published_ = 0;  // slots ready for the thread, from head_ on
  bool filling_ = false;       // slots_[(head_ + published_) % kSlots] takes the next bytes
  bool ending_ = false;
  std::error_code failure_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace platform::archive
