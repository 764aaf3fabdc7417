#pragma once

#include <cstddef>

#include "platform/archive/ArchiveError.h"
#include "platform/archive/ByteStreams.h"

// What the stream decoders share inside platform/archive.
namespace platform::archive {

// Compressed input is taken in blocks of this size.
inline constexpr std::size_t kInputBlock = 256 << 10;

// An input that ends before its stream does.
inline StreamError Truncated() {
  return {ArchiveErrc::kDamaged, "Truncated 7-Zip file body"};
}

}  // namespace platform::archive
