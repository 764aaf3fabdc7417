#include <array>
#include <cstring>
#include <optional>

#include "platform/archive/ByteStreams.h"
#include "platform/archive/StreamParts.h"

namespace platform::archive {
namespace {

// Reads one input on demand through a buffer of its own.
class BufferedInput {
 public:
  BufferedInput(std::unique_ptr<ByteStream> stream, std::size_t buffer_size)
      : stream_(std::move(stream)), buffer_(buffer_size) {}

  // The next byte, or nullopt when the input has ended or failed (failed() tells).
  bool Next(std::uint8_t& byte) {
    if (position_ == end_ && !Refill())
      return false;
    byte = buffer_[position_++];
    return true;
  }
  // Bytes available without a refill; refills when none are.
  std::span<const std::uint8_t> Available() {
    if (position_ == end_)
      Refill();
    return {buffer_.data() + position_, end_ - position_};
  }
  void Consume(std::size_t count) { position_ += count; }
  bool failed() const { return failed_; }
  const ByteStream& stream() const { return *stream_; }

 private:
  bool Refill() {
    const std::ptrdiff_t n = stream_->Read(buffer_);
    failed_ = n < 0;
    position_ = 0;
    end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return end_ > 0;
  }

  std::unique_ptr<ByteStream> stream_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

// The x86 branch converter's decoder: the main stream with the targets of calls and jumps taken
// out, those targets (absolute, big-endian) in two streams of their own, and a range-coded
// stream of one bit per candidate opcode that says whether it was converted.
class Bcj2Stream final : public ByteStream {
 public:
  Bcj2Stream(std::unique_ptr<ByteStream> main,
             std::unique_ptr<ByteStream> call,
             std::unique_ptr<ByteStream> jump,
             std::unique_ptr<ByteStream> range_coder,
             std::uint64_t size)
      : ByteStream(size),
        main_(std::move(main), kInputBlock),
        call_(std::move(call), 16 << 10),
        jump_(std::move(jump), 16 << 10),
        range_coder_(std::move(range_coder), 16 << 10) {
    probabilities_.fill(kBitModelTotal >> 1);
  }

 private:
  static constexpr std::uint32_t kTopValue = 1u << 24;
  static constexpr int kNumBitModelTotalBits = 11;
  static constexpr std::uint32_t kBitModelTotal = 1u << kNumBitModelTotalBits;
  static constexpr int kNumMoveBits = 5;

  static bool IsJump(std::uint8_t previous, std::uint8_t b) {
    return (b & 0xFE) == 0xE8 || (previous == 0x0F && (b & 0xF0) == 0x80);
  }

  std::ptrdiff_t FailFrom(const BufferedInput& input) {
    return Fail(input.failed() ? input.stream().error() : Truncated());
  }

  std::ptrdiff_t Produce(std::span<std::uint8_t> out) override {
    if (!started_) {
      for (int i = 0; i < 5; ++i) {
        std::uint8_t b;
        if (!range_coder_.Next(b))
          return FailFrom(range_coder_);
        code_ = (code_ << 8) | b;
      }
      started_ = true;
    }
    std::uint8_t* o = out.data();
    std::uint8_t* const end = o + out.size();
    while (o < end) {
      if (pending_count_ > 0) {
        *o++ = pending_[4 - pending_count_--];
        continue;
      }
      if (opcode_waiting_) {
        if (!DecodeBranch())
          return -1;
        continue;
      }
      const std::span<const std::uint8_t> input = main_.Available();
      if (input.empty())
        return FailFrom(main_);
      const std::size_t count = std::min<std::size_t>(input.size(), end - o);
      const std::uint8_t* in = input.data();
      std::size_t i = 0;
      std::uint8_t previous = previous_;
      while (i < count) {
        const std::uint8_t b = in[i];
        o[i++] = b;
        if (IsJump(previous, b)) {
          opcode_ = b;
          opcode_waiting_ = true;
          break;
        }
        previous = b;
      }
      previous_ = previous;
      main_.Consume(i);
      o += i;
      position_ += i;
    }
    return static_cast<std::ptrdiff_t>(out.size());
  }

  bool Normalize() {
    if (range_ >= kTopValue)
      return true;
    std::uint8_t b;
    if (!range_coder_.Next(b)) {
      FailFrom(range_coder_);
      return false;
    }
    range_ <<= 8;
    code_ = (code_ << 8) | b;
    return true;
  }

  // Decides the opcode just written: left as it is, or followed by its converted target.
  bool DecodeBranch() {
    opcode_waiting_ = false;
    std::uint16_t* prob = opcode_ == 0xE8   ? &probabilities_[previous_]
                          : opcode_ == 0xE9 ? &probabilities_[256]
                                            : &probabilities_[257];
    const std::uint32_t bound = (range_ >> kNumBitModelTotalBits) * *prob;
    if (code_ < bound) {
      range_ = bound;
      *prob = static_cast<std::uint16_t>(*prob + ((kBitModelTotal - *prob) >> kNumMoveBits));
      previous_ = opcode_;
      return Normalize();
    }
    range_ -= bound;
    code_ -= bound;
    *prob = static_cast<std::uint16_t>(*prob - (*prob >> kNumMoveBits));
    if (!Normalize())
      return false;
    BufferedInput& targets = opcode_ == 0xE8 ? call_ : jump_;
    std::uint32_t source = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b;
      if (!targets.Next(b)) {
        FailFrom(targets);
        return false;
      }
      source = (source << 8) | b;
    }
    const std::uint32_t destination = source - static_cast<std::uint32_t>(position_ + 4);
    for (int i = 0; i < 4; ++i)
      pending_[i] = static_cast<std::uint8_t>(destination >> (8 * i));
    pending_count_ = 4;
    position_ += 4;
    previous_ = pending_[3];
    return true;
  }

  BufferedInput main_;
  BufferedInput call_;
  BufferedInput jump_;
  BufferedInput range_coder_;
  std::array<std::uint16_t, 258> probabilities_{};
  std::uint32_t range_ = 0xFFFFFFFF;
  std::uint32_t code_ = 0;
  bool started_ = false;
  std::uint64_t position_ = 0;  // of the converter's output, the pending target included
  std::uint8_t previous_ = 0;
  std::uint8_t opcode_ = 0;
  bool opcode_waiting_ = false;
  std::array<std::uint8_t, 4> pending_{};
  int pending_count_ = 0;
};

}  // namespace

std::unique_ptr<ByteStream> OpenBcj2(std::unique_ptr<ByteStream> main,
                                     std::unique_ptr<ByteStream> call,
                                     std::unique_ptr<ByteStream> jump,
                                     std::unique_ptr<ByteStream> range_coder,
                                     std::uint64_t size) {
  return std::make_unique<Bcj2Stream>(std::move(main), std::move(call), std::move(jump),
                                      std::move(range_coder), size);
}

}  // namespace platform::archive
