#include "platform/archive/ByteStreams.h"

#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

#include "platform/archive/ArchiveError.h"

namespace platform::archive {
namespace {

// Input is taken in blocks of this size; the read-ahead thread hands over blocks of kBlock.
constexpr std::size_t kInputBlock = 256 << 10;
constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kBlocksAhead = 4;
// A dictionary is never smaller than this, whatever the output's size, nor larger than the
// second: packages use 64 MiB at most, and a header must not make us take gigabytes.
constexpr std::uint32_t kMinDictionary = 4096;
constexpr std::uint32_t kMaxDictionary = 256 << 20;

StreamError Truncated() {
  return {ArchiveErrc::kDamaged, "Truncated 7-Zip file body"};
}

std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

class FileSlice final : public ByteStream {
 public:
  FileSlice(int fd, std::uint64_t offset, std::uint64_t size, std::atomic<std::uint64_t>* consumed)
      : ByteStream(size), fd_(fd), offset_(offset), consumed_(consumed) {}

 private:
  std::ptrdiff_t Produce(std::span<std::uint8_t> out) override {
    ssize_t n;
    do {
      n = pread(fd_, out.data(), out.size(), static_cast<off_t>(offset_));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
      return Fail(
          {{errno, std::system_category()}, std::string("read failed: ") + std::strerror(errno)});
    if (n == 0)
      return Fail(Truncated());  // the file ends before the stream
    offset_ += static_cast<std::uint64_t>(n);
    if (consumed_ != nullptr)
      consumed_->fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    return n;
  }

  int fd_;
  std::uint64_t offset_;
  std::atomic<std::uint64_t>* consumed_;
};

class MemorySlice final : public ByteStream {
 public:
  explicit MemorySlice(std::span<const std::uint8_t> bytes)
      : ByteStream(bytes.size()), bytes_(bytes) {}

 private:
  std::ptrdiff_t Produce(std::span<std::uint8_t> out) override {
    std::memcpy(out.data(), bytes_.data(), out.size());
    bytes_ = bytes_.subspan(out.size());
    return static_cast<std::ptrdiff_t>(out.size());
  }

  std::span<const std::uint8_t> bytes_;
};

std::optional<lzma_vli> FilterId(std::uint64_t method_id) {
  switch (method_id) {
    case method::kX86:
      return LZMA_FILTER_X86;
    case method::kPowerPc:
      return LZMA_FILTER_POWERPC;
    case method::kIa64:
      return LZMA_FILTER_IA64;
    case method::kArm:
      return LZMA_FILTER_ARM;
    case method::kArmThumb:
      return LZMA_FILTER_ARMTHUMB;
    case method::kSparc:
      return LZMA_FILTER_SPARC;
    case method::kArm64:
      return LZMA_FILTER_ARM64;
    case method::kRiscV:
      return LZMA_FILTER_RISCV;
    case method::kDelta:
      return LZMA_FILTER_DELTA;
    default:
      return std::nullopt;
  }
}

// liblzma's view of a chain: the filters in encoder order and the options they point at.
struct Filters {
  lzma_options_lzma lzma{};
  lzma_options_bcj bcj{};
  lzma_options_delta delta{};
  std::array<lzma_filter, 3> list{};
};

// Fills `f` for `chain` producing `size` bytes; false when a method or its properties are not
// ones the chain decodes.
bool ToFilters(const LzmaChain& chain, std::uint64_t size, Filters& f) {
  std::size_t next = 0;
  if (chain.filter != method::kCopy) {
    const std::optional<lzma_vli> id = FilterId(chain.filter);
    if (!id)
      return false;
    const auto& props = chain.filter_properties;
    if (*id == LZMA_FILTER_DELTA) {
      if (props.size() != 1)
        return false;
      f.delta.type = LZMA_DELTA_TYPE_BYTE;
      f.delta.dist = props[0] + 1u;
      f.list[next++] = {LZMA_FILTER_DELTA, &f.delta};
    } else {
      if (!props.empty() && props.size() != 4)
        return false;
      f.bcj.start_offset = props.empty() ? 0 : LittleEndian32(props.data());
      f.list[next++] = {*id, &f.bcj};
    }
  }
  const auto& props = chain.coder_properties;
  std::uint32_t dictionary = 0;
  if (chain.coder == method::kLzma) {
    if (props.size() != 5 || props[0] >= 9 * 5 * 5)
      return false;
    f.lzma.lc = props[0] % 9;
    f.lzma.lp = props[0] / 9 % 5;
    f.lzma.pb = props[0] / 45;
    if (f.lzma.lc + f.lzma.lp > LZMA_LCLP_MAX)
      return false;  // liblzma's limit
    dictionary = LittleEndian32(props.data() + 1);
    // The stream has no end marker (or an optional one): its size ends it.
    f.lzma.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    f.lzma.ext_size_low = static_cast<std::uint32_t>(size);
    f.lzma.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    f.list[next++] = {LZMA_FILTER_LZMA1EXT, &f.lzma};
  } else if (chain.coder == method::kLzma2) {
    if (props.size() != 1 || props[0] > 40)
      return false;
    dictionary = props[0] == 40 ? UINT32_MAX : (2u | (props[0] & 1u)) << (props[0] / 2 + 11);
    f.lzma.lc = LZMA_LC_DEFAULT;
    f.lzma.lp = LZMA_LP_DEFAULT;
    f.lzma.pb = LZMA_PB_DEFAULT;
    f.list[next++] = {LZMA_FILTER_LZMA2, &f.lzma};
  } else {
    return false;
  }
  // A dictionary larger than the output is never used: the output bounds the memory.
  f.lzma.dict_size = std::max<std::uint32_t>(
      kMinDictionary, static_cast<std::uint32_t>(std::min<std::uint64_t>(dictionary, size)));
  f.list[next] = {LZMA_VLI_UNKNOWN, nullptr};
  return true;
}

StreamError LzmaError(lzma_ret ret) {
  if (ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR)
    return {{ENOMEM, std::system_category()}, "Lzma library error: Cannot allocate memory"};
  if (ret == LZMA_OPTIONS_ERROR)
    return {ArchiveErrc::kUnsupported, "Lzma library error: Invalid options"};
  return {ArchiveErrc::kDamaged, "Lzma library error: Corrupted input data"};
}

class LzmaStream final : public ByteStream {
 public:
  LzmaStream(std::unique_ptr<ByteStream> input, std::uint64_t size)
      : ByteStream(size), input_(std::move(input)) {}
  ~LzmaStream() override { lzma_end(&stream_); }

  // Why the chain cannot start, or nothing.
  std::optional<StreamError> Start(const LzmaChain& chain) {
    Filters filters;
    if (!ToFilters(chain, size(), filters))
      return LzmaError(LZMA_OPTIONS_ERROR);
    if (filters.lzma.dict_size > kMaxDictionary) {
      return StreamError{ArchiveErrc::kUnsupported,
                         "LZMA dictionary of " + std::to_string(filters.lzma.dict_size >> 20) +
                             " MiB is larger than the " + std::to_string(kMaxDictionary >> 20) +
                             " MiB allowed"};
    }
    if (const lzma_ret ret = lzma_raw_decoder(&stream_, filters.list.data()); ret != LZMA_OK)
      return LzmaError(ret);
    return std::nullopt;
  }

 private:
  // The bytes decoded before an error are handed over first; the error comes with the next
  // read, as a decoder without lookahead would meet it.
  std::ptrdiff_t Produce(std::span<std::uint8_t> out) override {
    if (deferred_)
      return Fail(*deferred_);
    stream_.next_out = out.data();
    stream_.avail_out = out.size();
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && !input_ended_) {
        const std::ptrdiff_t n = input_->Read(input_buffer_);
        if (n < 0) {
          deferred_ = input_->error();
          break;
        }
        input_ended_ = n == 0;
        stream_.next_in = input_buffer_.data();
        stream_.avail_in = static_cast<std::size_t>(n);
      }
      const std::size_t before = stream_.avail_out;
      const lzma_ret ret = lzma_code(&stream_, LZMA_RUN);
      if (ret == LZMA_STREAM_END)
        break;  // short of the size: the check below fails it
      if (ret != LZMA_OK) {
        // Given the output's size, liblzma also checks that the data ends cleanly there. A
        // mismatch after the last byte is left to the entries' checksums, as it is when the
        // size is not known.
        if (stream_.total_out != size())
          deferred_ = LzmaError(ret);
        break;
      }
      if (input_ended_ && stream_.avail_in == 0 && stream_.avail_out == before)
        break;  // no more input and no progress
    }
    const std::size_t produced = out.size() - stream_.avail_out;
    if (produced == 0)
      return Fail(deferred_ ? *deferred_ : Truncated());
    return static_cast<std::ptrdiff_t>(produced);
  }

  std::unique_ptr<ByteStream> input_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> input_buffer_ = std::vector<std::uint8_t>(kInputBlock);
  bool input_ended_ = false;
  std::optional<StreamError> deferred_;
};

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

// The worker decodes blocks into a bounded queue; the reader takes them in order.
class ReadAheadStream final : public ByteStream {
 public:
  explicit ReadAheadStream(std::unique_ptr<ByteStream> input)
      : ByteStream(input->size()), input_(std::move(input)) {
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
        changed_.wait(lock, [this] { return cancelled_ || ready_.size() < kBlocksAhead; });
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

std::ptrdiff_t ByteStream::Read(std::span<std::uint8_t> out) {
  if (failed_)
    return -1;
  const std::uint64_t left = size_ - produced_;
  if (out.size() > left)
    out = out.first(static_cast<std::size_t>(left));
  if (out.empty())
    return 0;
  const std::ptrdiff_t n = Produce(out);
  if (n > 0)
    produced_ += static_cast<std::uint64_t>(n);
  return n;
}

std::ptrdiff_t ByteStream::Fail(StreamError error) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(error);
  }
  return -1;
}

std::unique_ptr<ByteStream> OpenFileSlice(int fd,
                                          std::uint64_t offset,
                                          std::uint64_t size,
                                          std::atomic<std::uint64_t>* consumed) {
  return std::make_unique<FileSlice>(fd, offset, size, consumed);
}

std::unique_ptr<ByteStream> OpenMemorySlice(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySlice>(bytes);
}

bool IsConverter(std::uint64_t method_id) {
  return FilterId(method_id).has_value();
}

bool IsDecodable(const LzmaChain& chain) {
  Filters filters;
  return ToFilters(chain, 1, filters);
}

std::unique_ptr<ByteStream> OpenLzmaChain(const LzmaChain& chain,
                                          std::unique_ptr<ByteStream> input,
                                          std::uint64_t size) {
  auto stream = std::make_unique<LzmaStream>(std::move(input), size);
  if (std::optional<StreamError> error = stream->Start(chain)) {
    // A stream that only fails: its first read says why.
    struct Failed final : ByteStream {
      Failed(StreamError error, std::uint64_t size) : ByteStream(size) { Fail(std::move(error)); }
      std::ptrdiff_t Produce(std::span<std::uint8_t>) override { return -1; }
    };
    return std::make_unique<Failed>(std::move(*error), size);
  }
  return stream;
}

std::unique_ptr<ByteStream> OpenBcj2(std::unique_ptr<ByteStream> main,
                                     std::unique_ptr<ByteStream> call,
                                     std::unique_ptr<ByteStream> jump,
                                     std::unique_ptr<ByteStream> range_coder,
                                     std::uint64_t size) {
  return std::make_unique<Bcj2Stream>(std::move(main), std::move(call), std::move(jump),
                                      std::move(range_coder), size);
}

std::unique_ptr<ByteStream> ReadAhead(std::unique_ptr<ByteStream> input) {
  return std::make_unique<ReadAheadStream>(std::move(input));
}

}  // namespace platform::archive
