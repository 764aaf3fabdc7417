#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

// The decoders of a 7z folder as pull streams: each produces exactly its declared size, reads
// its inputs as it goes and never holds more than a bounded buffer of them.
namespace platform::archive {

// Why a stream stopped: an errno (system category) or an archive_category() code, with words.
struct StreamError {
  std::error_code cause;
  std::string text;
};

class ByteStream {
 public:
  explicit ByteStream(std::uint64_t size) : size_(size) {}
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  virtual ~ByteStream() = default;

  // Reads into `out`: at least one byte while the stream has any left, 0 once it has ended,
  // never past its size. -1 when it cannot go on; error() then says why and every later read
  // fails the same way.
  std::ptrdiff_t Read(std::span<std::uint8_t> out);
  const StreamError& error() const { return error_; }
  std::uint64_t size() const { return size_; }

 protected:
  // Produces up to `out.size()` bytes, at least one while the stream has any left; -1 on
  // failure after Fail(). Never asked for more than is left.
  virtual std::ptrdiff_t Produce(std::span<std::uint8_t> out) = 0;
  std::ptrdiff_t Fail(StreamError error);
  std::ptrdiff_t Fail(const ByteStream& failed_input) { return Fail(failed_input.error()); }

 private:
  std::uint64_t size_;
  std::uint64_t produced_ = 0;
  bool failed_ = false;
  StreamError error_;
};

class ArchiveSource;

// A slice of the archive's bytes. Every byte read is added to `consumed`.
std::unique_ptr<ByteStream> OpenSourceSlice(ArchiveSource& source,
                                            std::uint64_t offset,
                                            std::uint64_t size,
                                            std::atomic<std::uint64_t>* consumed);

// An in-memory slice; the bytes must outlive the stream.
std::unique_ptr<ByteStream> OpenMemorySlice(std::span<const std::uint8_t> bytes);

// 7z method ids the LZMA chain decodes.
namespace method {
constexpr std::uint64_t kCopy = 0x00;
constexpr std::uint64_t kDelta = 0x03;
constexpr std::uint64_t kArm64 = 0x0A;
constexpr std::uint64_t kRiscV = 0x0B;
constexpr std::uint64_t kLzma2 = 0x21;
constexpr std::uint64_t kLzma = 0x030101;
constexpr std::uint64_t kX86 = 0x03030103;
constexpr std::uint64_t kPowerPc = 0x03030205;
constexpr std::uint64_t kIa64 = 0x03030401;
constexpr std::uint64_t kArm = 0x03030501;
constexpr std::uint64_t kArmThumb = 0x03030701;
constexpr std::uint64_t kSparc = 0x03030805;
constexpr std::uint64_t kBcj2 = 0x0303011B;
}  // namespace method

// An LZMA or LZMA2 coder, optionally followed by one converter (a branch-call filter or delta),
// with their properties as the archive stores them.
struct LzmaChain {
  std::uint64_t coder = method::kLzma2;
  std::vector<std::uint8_t> coder_properties;
  std::uint64_t filter = method::kCopy;  // kCopy: none
  std::vector<std::uint8_t> filter_properties;
};

// Whether `method_id` is a converter that runs inside an LZMA chain: a branch-call filter or
// delta.
bool IsConverter(std::uint64_t method_id);

// Whether OpenLzmaChain can decode `chain`: known methods with well-formed properties.
bool IsDecodable(const LzmaChain& chain);

// The chain over `input`, producing `size` bytes. The dictionary is never larger than the
// output needs. Fails with ENOMEM when memory runs out, kDamaged when the data does not decode
// or ends early.
std::unique_ptr<ByteStream> OpenLzmaChain(const LzmaChain& chain,
                                          std::unique_ptr<ByteStream> input,
                                          std::uint64_t size);

// The x86 branch converter with four inputs (main, call, jump, range coder), `size` bytes.
std::unique_ptr<ByteStream> OpenBcj2(std::unique_ptr<ByteStream> main,
                                     std::unique_ptr<ByteStream> call,
                                     std::unique_ptr<ByteStream> jump,
                                     std::unique_ptr<ByteStream> range_coder,
                                     std::uint64_t size);

// Runs `input` on a thread of its own, ahead of the reader by up to `blocks` blocks of 1 MiB, so
// that its decoding overlaps with whatever the reader does with the bytes. Destroying the stream
// stops the thread at its next block.
std::unique_ptr<ByteStream> ReadAhead(std::unique_ptr<ByteStream> input, std::size_t blocks);

}  // namespace platform::archive
