#include "platform/archive/SevenZipReader.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/archive/ArchiveError.h"
#include "platform/archive/SevenZipDirectory.h"

namespace platform::archive {
namespace {

constexpr std::size_t kBlock = 1 << 20;
// A link's target is its data; longer ones are refused as malformed.
constexpr std::uint64_t kMaxLinkTarget = 1 << 20;

EntryType TypeOf(std::uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return EntryType::kFile;
    case S_IFDIR:
      return EntryType::kFolder;
    case S_IFLNK:
      return EntryType::kLink;
    default:
      return EntryType::kOther;
  }
}

class SevenZipReader final : public EntryReader {
 public:
  SevenZipReader(ArchiveSource& source,
                 std::uint64_t base,
                 Directory directory,
                 std::uint64_t consumed,
                 std::size_t blocks_ahead)
      : source_(source),
        base_(base),
        directory_(std::move(directory)),
        consumed_(consumed),
        blocks_ahead_(blocks_ahead) {}

  ReadStatus Next(Entry& entry) override {
    if (remaining_ > 0 && Skip() != ReadStatus::kOk)
      return ReadStatus::kFatal;
    if (next_ >= directory_.entries.size())
      return ReadStatus::kEnd;
    const DirectoryEntry& d = directory_.entries[next_++];
    entry = Entry();
    entry.path = d.path;
    entry.type = TypeOf(d.mode);
    entry.permissions = d.mode & 07777;
    entry.mtime = d.mtime;
    entry.size = 0;
    if (d.has_data) {
      if (!BeginData())
        return ReadStatus::kFatal;
      entry.size = remaining_;
    }
    if (entry.type == EntryType::kLink)
      return ReadLinkTarget(entry);
    return ReadStatus::kOk;
  }

  ReadStatus ReadBlock(std::span<const std::uint8_t>& block, std::int64_t& offset) override {
    if (remaining_ == 0)
      return ReadStatus::kEnd;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, remaining_));
    const std::ptrdiff_t n = folder_->Read(std::span(buffer_).first(want));
    if (n <= 0) {
      error_ = n < 0 ? folder_->error() : StreamError{ArchiveErrc::kDamaged, "Truncated data"};
      return ReadStatus::kFatal;
    }
    block = std::span(buffer_).first(static_cast<std::size_t>(n));
    offset = static_cast<std::int64_t>(offset_);
    offset_ += static_cast<std::uint64_t>(n);
    remaining_ -= static_cast<std::uint64_t>(n);
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, block.data(), block.size()));
    if (remaining_ == 0 && expected_crc_ && *expected_crc_ != crc_) {
      error_ = {ArchiveErrc::kChecksum, "7-Zip bad CRC"};
      return ReadStatus::kChecksum;
    }
    return ReadStatus::kOk;
  }

  ReadStatus Skip() override {
    std::span<const std::uint8_t> block;
    std::int64_t offset = 0;
    while (remaining_ > 0) {
      if (ReadBlock(block, offset) == ReadStatus::kFatal)
        return ReadStatus::kFatal;
    }
    return ReadStatus::kOk;
  }

  std::error_code cause() const override { return error_.cause; }
  std::string failure(const char* fallback) const override {
    return error_.text.empty() ? fallback : error_.text;
  }
  std::uint64_t consumed() const override { return consumed_.load(std::memory_order_relaxed); }

 private:
  // Moves on to the entry's data: the next substream of the folder being read, else the start
  // of the next folder that holds data.
  bool BeginData() {
    const StreamsInfo& streams = directory_.streams;
    if (folder_substreams_left_ == 0) {
      folder_.reset();  // stops its thread before the next one starts
      while (next_folder_ < streams.folders.size() && streams.folders[next_folder_].substreams == 0)
        ++next_folder_;
      if (next_folder_ >= streams.folders.size()) {
        error_ = {ArchiveErrc::kDamaged, "Malformed 7-Zip archive"};
        return false;
      }
      folder_ = OpenFolder(streams, next_folder_, source_, base_, &consumed_, blocks_ahead_);
      folder_substreams_left_ = streams.folders[next_folder_].substreams;
      ++next_folder_;
    }
    --folder_substreams_left_;
    remaining_ = streams.substream_sizes[next_substream_];
    expected_crc_ = streams.substream_crcs[next_substream_];
    ++next_substream_;
    offset_ = 0;
    crc_ = 0;
    return true;
  }

  // A link's target is its data, read whole now; a link without one is an empty file.
  ReadStatus ReadLinkTarget(Entry& entry) {
    if (remaining_ > kMaxLinkTarget) {
      error_ = {{ENOMEM, std::system_category()},
                "Rejecting malformed 7zip archive: symlink contents exceed 1 megabyte"};
      return ReadStatus::kFatal;
    }
    std::span<const std::uint8_t> block;
    std::int64_t offset = 0;
    while (remaining_ > 0) {
      const ReadStatus status = ReadBlock(block, offset);
      if (status == ReadStatus::kFatal)
        return ReadStatus::kFatal;
      entry.damaged = entry.damaged || status == ReadStatus::kChecksum;
      entry.link_target.append(block.begin(), block.end());
    }
    // The target is text: it ends at the first zero byte, if any.
    entry.link_target.resize(std::min(entry.link_target.find('\0'), entry.link_target.size()));
    if (entry.link_target.empty())
      entry.type = EntryType::kFile;
    entry.size = 0;
    return ReadStatus::kOk;
  }

  ArchiveSource& source_;
  std::uint64_t base_;
  Directory directory_;
  std::atomic<std::uint64_t> consumed_;
  std::size_t blocks_ahead_;
  std::size_t next_ = 0;
  std::size_t next_folder_ = 0;
  std::size_t next_substream_ = 0;
  std::uint64_t folder_substreams_left_ = 0;
  std::unique_ptr<ByteStream> folder_;
  std::uint64_t remaining_ = 0;  // of the current entry's data
  std::uint64_t offset_ = 0;
  std::uint32_t crc_ = 0;
  std::optional<std::uint32_t> expected_crc_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kBlock);
  StreamError error_;
};

}  // namespace

std::unique_ptr<EntryReader> OpenSevenZipReader(ArchiveSource& source,
                                                std::uint64_t base,
                                                std::uint64_t size,
                                                std::size_t blocks_ahead) {
  std::atomic<std::uint64_t> consumed{0};
  std::optional<Directory> directory = ReadDirectory(source, base, size, &consumed);
  if (!directory)
    return nullptr;
  return std::make_unique<SevenZipReader>(source, base, std::move(*directory), consumed.load(),
                                          blocks_ahead);
}

}  // namespace platform::archive
