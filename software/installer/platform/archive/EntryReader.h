#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

// What the extraction needs of an archive reader: the entries in archive order and each file's
// data in blocks, with why a read failed.
namespace platform::archive {

enum class EntryType { kFile, kFolder, kLink, kOther };

struct Entry {
  std::string path;  // as stored; separators may be '\' or '/'
  EntryType type = EntryType::kFile;
  std::uint32_t permissions = 0;
  std::optional<timespec> mtime;
  std::optional<std::uint64_t> size;  // of the data
  bool encrypted = false;
  std::string link_target;  // UTF-8, for a link
  bool damaged = false;     // the link's target failed its checksum
};

enum class ReadStatus {
  kOk,          // an entry, or a block of its data
  kEnd,         // no entry left, or the entry's data has ended
  kChecksum,    // the data's last block, and the data fails its checksum
  kItemFailed,  // this entry's data cannot be read; the next entry can
  kFatal,       // the archive cannot be read on
};

class EntryReader {
 public:
  virtual ~EntryReader() = default;
  virtual ReadStatus Next(Entry& entry) = 0;
  // The entry's next block, valid until the next call, and where it goes in the file.
  virtual ReadStatus ReadBlock(std::span<const std::uint8_t>& block, std::int64_t& offset) = 0;
  // Passes over the rest of the entry's data: kOk, or kFatal.
  virtual ReadStatus Skip() = 0;
  // Why the last read failed, and in words (`fallback` when the reader has none).
  virtual std::error_code cause() const = 0;
  virtual std::string failure(const char* fallback) const = 0;
  // The archive's bytes taken in so far.
  virtual std::uint64_t consumed() const = 0;
};

}  // namespace platform::archive
