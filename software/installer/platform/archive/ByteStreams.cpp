#include "platform/archive/ByteStreams.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/archive/ArchiveSource.h"
#include "platform/archive/StreamParts.h"

namespace platform::archive {
namespace {

class SourceSlice final : public ByteStream {
 public:
  SourceSlice(ArchiveSource& source,
              std::uint64_t offset,
              std::uint64_t size,
              std::atomic<std::uint64_t>* consumed)
      : ByteStream(size), source_(source), offset_(offset), consumed_(consumed) {}

 private:
  std::ptrdiff_t Produce(std::span<std::uint8_t> out) override {
    StreamError error;
    if (!source_.ReadAt(offset_, out, error))
      return Fail(std::move(error));
    offset_ += out.size();
    if (consumed_ != nullptr)
      consumed_->fetch_add(out.size(), std::memory_order_relaxed);
    return static_cast<std::ptrdiff_t>(out.size());
  }

  ArchiveSource& source_;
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

bool FileSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, StreamError& error) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = {{errno, std::system_category()},
               std::string("read failed: ") + std::strerror(errno)};
      return false;
    }
    if (n == 0) {
      error = Truncated();  // the file ends before the stream
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::unique_ptr<ByteStream> OpenSourceSlice(ArchiveSource& source,
                                            std::uint64_t offset,
                                            std::uint64_t size,
                                            std::atomic<std::uint64_t>* consumed) {
  return std::make_unique<SourceSlice>(source, offset, size, consumed);
}

std::unique_ptr<ByteStream> OpenMemorySlice(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySlice>(bytes);
}

}  // namespace platform::archive
