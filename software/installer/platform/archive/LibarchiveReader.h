#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "platform/archive/EntryReader.h"

namespace platform::archive {

// The general reader: libarchive's 7z reader, for every archive our own reader does not take.
// Null when the archive at `base` in `fd` (`size` bytes) does not open; `cause` and `failure`
// then say why.
std::unique_ptr<EntryReader> OpenLibarchiveReader(int fd,
                                                  std::uint64_t base,
                                                  std::uint64_t size,
                                                  std::error_code& cause,
                                                  std::string& failure);

}  // namespace platform::archive
