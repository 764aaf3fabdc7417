#include "platform/archive/LibarchiveReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/archive/ArchiveError.h"

namespace platform::archive {
namespace {

// Input is handed to libarchive in blocks of this size.
constexpr std::size_t kReadBlock = 1 << 20;

// The archive as libarchive sees it: the file from the signature on, read with pread.
struct Source {
  int fd = -1;
  std::uint64_t base = 0;
  std::int64_t size = 0;
  std::int64_t position = 0;
  std::uint64_t consumed = 0;  // bytes handed to the reader so far, re-reads included
  int read_errno = 0;          // the last read that failed, 0 when none did
  std::vector<char> buffer = std::vector<char>(kReadBlock);
};

la_ssize_t ReadCallback(struct archive* a, void* data, const void** block) {
  Source& s = *static_cast<Source*>(data);
  const std::int64_t want = std::min<std::int64_t>(s.buffer.size(), s.size - s.position);
  if (want <= 0)
    return 0;
  ssize_t n;
  do {
    n = pread(s.fd, s.buffer.data(), static_cast<std::size_t>(want),
              static_cast<off_t>(s.base + s.position));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    s.read_errno = errno;
    archive_set_error(a, errno, "read failed: %s", std::strerror(errno));
    return -1;
  }
  s.position += n;
  s.consumed += static_cast<std::uint64_t>(n);
  *block = s.buffer.data();
  return n;
}

la_int64_t SeekCallback(struct archive*, void* data, la_int64_t offset, int whence) {
  Source& s = *static_cast<Source*>(data);
  std::int64_t target = offset;
  if (whence == SEEK_CUR)
    target += s.position;
  if (whence == SEEK_END)
    target += s.size;
  if (target < 0)
    return ARCHIVE_FATAL;
  s.position = std::min(target, s.size);
  return s.position;
}

la_int64_t SkipCallback(struct archive*, void* data, la_int64_t request) {
  Source& s = *static_cast<Source*>(data);
  const std::int64_t skipped = std::max<std::int64_t>(0, std::min(request, s.size - s.position));
  s.position += skipped;
  return skipped;
}

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

std::string ErrorText(struct archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : fallback;
}

// The cause of the reader's last error: the errno of a failed read or allocation, else what
// the reader's words name (it gives no code of its own for them), else damaged data.
std::error_code ReaderCause(struct archive* a, const Source& source) {
  if (source.read_errno != 0)
    return {source.read_errno, std::system_category()};
  if (archive_errno(a) == ENOMEM)
    return {ENOMEM, std::system_category()};
  const std::string text = ErrorText(a, "");
  if (text.find("ncrypt") != std::string::npos)
    return ArchiveErrc::kEncrypted;
  if (text.find("nsupported") != std::string::npos ||
      text.find("not supported") != std::string::npos ||
      text.find("Unknown codec") != std::string::npos)
    return ArchiveErrc::kUnsupported;
  return ArchiveErrc::kDamaged;
}

class LibarchiveReader final : public EntryReader {
 public:
  LibarchiveReader(int fd, std::uint64_t base, std::uint64_t size) {
    source_.fd = fd;
    source_.base = base;
    source_.size = static_cast<std::int64_t>(size);
  }

  // False when the archive does not open; cause() and failure() say why.
  bool Open() {
    archive_.reset(archive_read_new());
    if (!archive_) {
      open_failure_ = "out of memory";
      return false;
    }
    struct archive* a = archive_.get();
    archive_read_support_format_7zip(a);
    archive_read_set_read_callback(a, ReadCallback);
    archive_read_set_seek_callback(a, SeekCallback);
    archive_read_set_skip_callback(a, SkipCallback);
    archive_read_set_callback_data(a, &source_);
    if (archive_read_open1(a) != ARCHIVE_OK) {
      // The signature header was found and checked: what follows it does not read.
      open_failure_ = ErrorText(a, "damaged archive headers");
      return false;
    }
    return true;
  }

  ReadStatus Next(Entry& entry) override {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(archive_.get(), &e);
    if (r == ARCHIVE_EOF)
      return ReadStatus::kEnd;
    if (r < ARCHIVE_WARN)
      return ReadStatus::kFatal;
    entry = Entry();
    const char* utf8 = archive_entry_pathname_utf8(e);
    entry.path = utf8 != nullptr ? utf8 : "";
    if (entry.path.empty() && archive_entry_pathname(e) != nullptr)
      entry.path = archive_entry_pathname(e);
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        entry.type = EntryType::kFile;
        break;
      case AE_IFDIR:
        entry.type = EntryType::kFolder;
        break;
      case AE_IFLNK:
        entry.type = EntryType::kLink;
        break;
      default:
        entry.type = EntryType::kOther;
    }
    entry.permissions = archive_entry_perm(e);
    if (archive_entry_mtime_is_set(e))
      entry.mtime = timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
    if (archive_entry_size_is_set(e))
      entry.size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e)));
    entry.encrypted = archive_entry_is_encrypted(e) != 0;
    const char* target = archive_entry_symlink_utf8(e);
    entry.link_target = target != nullptr ? target : "";
    return ReadStatus::kOk;
  }

  ReadStatus ReadBlock(std::span<const std::uint8_t>& block, std::int64_t& offset) override {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t at = 0;
    const int r = archive_read_data_block(archive_.get(), &data, &size, &at);
    if (r == ARCHIVE_EOF)
      return ReadStatus::kEnd;
    if (r == ARCHIVE_FATAL)
      return ReadStatus::kFatal;
    if (r < ARCHIVE_WARN)
      return ReadStatus::kItemFailed;
    block = {static_cast<const std::uint8_t*>(data), size};
    offset = at;
    // A warning at the data's end: its checksum does not match.
    return r == ARCHIVE_WARN ? ReadStatus::kChecksum : ReadStatus::kOk;
  }

  ReadStatus Skip() override {
    return archive_read_data_skip(archive_.get()) >= ARCHIVE_WARN ? ReadStatus::kOk
                                                                  : ReadStatus::kFatal;
  }

  std::error_code cause() const override {
    if (!archive_)
      return {ENOMEM, std::system_category()};
    return ReaderCause(archive_.get(), source_);
  }
  std::string failure(const char* fallback) const override {
    if (!open_failure_.empty())
      return open_failure_;
    return ErrorText(archive_.get(), fallback);
  }
  std::uint64_t consumed() const override { return source_.consumed; }

 private:
  Source source_;
  ArchivePtr archive_;
  std::string open_failure_;
};

}  // namespace

std::unique_ptr<EntryReader> OpenLibarchiveReader(int fd,
                                                  std::uint64_t base,
                                                  std::uint64_t size,
                                                  std::error_code& cause,
                                                  std::string& failure) {
  auto reader = std::make_unique<LibarchiveReader>(fd, base, size);
  if (!reader->Open()) {
    cause = reader->cause();
    failure = reader->failure("damaged archive headers");
    return nullptr;
  }
  return reader;
}

}  // namespace platform::archive
