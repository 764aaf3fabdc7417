#pragma once

#include <cstdint>
#include <span>

#include "platform/archive/ByteStreams.h"

namespace platform::archive {

// Where our reader takes an archive's bytes from: a file, or a package still arriving over the
// network (the engine's). Our reader reads from several threads at once (a folder's streams).
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // Fills `out` with the bytes at `offset`; false with `error` set when they cannot be had (a
  // read error, the end of the bytes, a stop).
  virtual bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, StreamError& error) = 0;
};

// An open file, read with pread; the descriptor must outlive the source.
class FileSource final : public ArchiveSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, StreamError& error) override;

 private:
  int fd_;
};

}  // namespace platform::archive
