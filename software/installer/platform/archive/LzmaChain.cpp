#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/archive/ByteStreams.h"
#include "platform/archive/StreamParts.h"

// The LZMA and LZMA2 coders and the converters that run inside their chain, on liblzma.
namespace platform::archive {
namespace {

// A dictionary is never smaller than this, whatever the output's size, nor larger than the
// second: packages use 64 MiB at most, and a header must not make us take gigabytes.
constexpr std::uint32_t kMinDictionary = 4096;
constexpr std::uint32_t kMaxDictionary = 256 << 20;

std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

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

}  // namespace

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

}  // namespace platform::archive
