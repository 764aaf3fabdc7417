#pragma once

#include <cstdint>
#include <memory>

#include "platform/archive/ArchiveSource.h"
#include "platform/archive/EntryReader.h"

namespace platform::archive {

// Our own reader of 7z archives made with the methods packages use (SevenZipDirectory.h). Each
// folder's bulk decoding runs on a thread of its own while the caller checks and writes what it
// hands over. Null when the archive at `base` in `source` (`size` bytes) is not one it reads:
// the general reader then takes it, and says why it fails if it does. The source must outlive
// the reader. `blocks_ahead`: how far the decoding runs ahead of the caller (ReadAhead).
std::unique_ptr<EntryReader> OpenSevenZipReader(ArchiveSource& source,
                                                std::uint64_t base,
                                                std::uint64_t size,
                                                std::size_t blocks_ahead);

}  // namespace platform::archive
