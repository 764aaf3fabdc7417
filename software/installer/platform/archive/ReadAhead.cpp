#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/archive/ByteStreams.h"
#include "platform/archive/StreamParts.h"

namespace platform::archive {
namespace {

// The worker hands over blocks of this size, at most `blocks_` ahead of the reader.
constexpr std::size_t kBlock = 1 << 20;

// The worker decodes blocks into a bounded queue; the reader takes them in order.
class ReadAheadStream final : public ByteStream {
 public:
  ReadAheadStream(std::unique_ptr<ByteStream> input, std::size_t blocks)
      : ByteStream(input->size()),
        input_(std::move(input)),
        blocks_(std::max<std::size_t>(blocks, 1)) {
    worker_ = std::thread([this] { Work(); });
  }
  ~ReadAheadStream() override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

 private:
  struct Block {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
  };

  void Work() {
    std::uint64_t left = input_->size();
    while (left > 0) {
      std::vector<std::uint8_t> bytes;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return cancelled_ || ready_.size() < blocks_; });
        if (cancelled_)
          return;
        if (!spare_.empty()) {
          bytes = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, left)));
      const std::ptrdiff_t n = input_->Read(bytes);
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        // Its input ends before its size: the same failure a direct read would give.
        failed_ = true;
        break;
      }
      left -= static_cast<std::uint64_t>(n);
      ready_.push_back({std::move(bytes), static_cast<std::size_t>(n)});
      changed_.notify_all();
    }
    changed_.notify_all();
  }

  std::ptrdiff_t Produce(std::span<std::uint8_t> out) override {
    if (current_.size == offset_) {
      std::unique_lock lock(mutex_);
      if (!current_.bytes.empty())
        spare_.push_back(std::move(current_.bytes));
      changed_.wait(lock, [this] { return !ready_.empty() || failed_; });
      if (ready_.empty()) {
        lock.unlock();
        return input_->error().cause ? Fail(*input_) : Fail(Truncated());
      }
      current_ = std::move(ready_.front());
      ready_.pop_front();
      offset_ = 0;
      changed_.notify_all();  // room for one more block
    }
    const std::size_t count = std::min(out.size(), current_.size - offset_);
    std::memcpy(out.data(), current_.bytes.data() + offset_, count);
    offset_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }

  std::unique_ptr<ByteStream> input_;  // used by the worker only, until it has ended
  const std::size_t blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> ready_;                       // guarded by mutex_
  std::vector<std::vector<std::uint8_t>> spare_;  // guarded by mutex_
  bool failed_ = false;                           // guarded by mutex_
  bool cancelled_ = false;                        // guarded by mutex_
  Block current_;
  std::size_t offset_ = 0;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<ByteStream> ReadAhead(std::unique_ptr<ByteStream> input, std::size_t blocks) {
  return std::make_unique<ReadAheadStream>(std::move(input), blocks);
}

}  // namespace platform::archive
