#include "platform/archive/SevenZip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/archive/ArchiveError.h"
#include "platform/archive/EntryReader.h"
#include "platform/archive/SafePath.h"
#include "platform/archive/SevenZipDirectory.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/TreeWriter.h"
#include "platform/fs/UniqueFd.h"

namespace platform::archive {
namespace {

constexpr std::array<unsigned char, 6> kSignature = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kReadBlock = 1 << 20;
// Progress is reported at least this often (and at the end of every entry).
constexpr std::uint64_t kProgressStep = 1 << 20;

std::uint64_t LittleEndian(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | p[i];
  return value;
}

bool IsStartHeader(const unsigned char* h, std::uint64_t offset, std::uint64_t file_size) {
  if (!std::equal(kSignature.begin(), kSignature.end(), h) || h[6] != 0)
    return false;
  if (crc32_z(0, h + 12, 20) != LittleEndian(h + 8, 4))
    return false;
  const std::uint64_t next_offset = LittleEndian(h + 12, 8);
  const std::uint64_t next_size = LittleEndian(h + 20, 8);
  const std::uint64_t available = file_size - offset - kStartHeaderSize;
  return next_offset <= available && next_size <= available - next_offset;
}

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

// The general reader: libarchive's, for every archive the fast reader does not take.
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

bool EndsWithExe(std::string_view name) {
  if (name.size() < 4)
    return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return tail == ".exe";
}

class Extraction {
 public:
  Extraction(const ExtractRequest& request, ExtractReport& report)
      : request_(request), report_(report) {}

  // Opens the destination, then the reader `open` gives (null when the archive does not open:
  // it has then said why), and extracts every entry.
  template <typename OpenReader>
  bool Run(std::uint64_t archive_size, OpenReader open) {
    if (std::error_code ec = writer_.Open(request_.destination)) {
      report_.cause = ec;
      report_.failure = "cannot create the destination: " + ec.message();
      return false;
    }
    std::unique_ptr<EntryReader> reader = open(report_);
    if (!reader)
      return false;
    reader_ = reader.get();
    Statistics& stats = report_.stats;
    stats.archives = 1;
    stats.packed_size = archive_size;
    // Progress counts the archive's bytes as the reader takes them in: known before any entry,
    // and rising with the work whatever the entries' sizes.
    if (request_.on_total)
      request_.on_total(stats.packed_size);
    while (true) {
      if (Stopped())
        return false;
      Entry entry;
      const ReadStatus r = reader_->Next(entry);
      if (r == ReadStatus::kEnd)
        break;
      if (r != ReadStatus::kOk)
        return Fail(reader_->cause(), reader_->failure("damaged archive headers"));
      if (entry.encrypted)
        return Fail(ArchiveErrc::kEncrypted, "encrypted entries are not supported");
      std::replace(entry.path.begin(), entry.path.end(), '\\', '/');
      const bool folder = entry.type == EntryType::kFolder;
      (folder ? stats.folders : stats.files) += 1;
      if (!folder && entry.size)
        stats.unpacked_size += *entry.size;
      report_.entries.push_back({entry.path, !folder});
      if (!ExtractEntry(entry))
        return false;
      Report();
    }
    if (request_.on_completed)
      request_.on_completed(stats.packed_size);
    return true;
  }

 private:
  // Records why the archive cannot be read on; false, for the caller to return.
  bool Fail(std::error_code cause, std::string failure) {
    report_.cause = cause;
    report_.failure = std::move(failure);
    return false;
  }

  bool Stopped() {
    if (!request_.stop.stop_requested())
      return false;
    Fail(ArchiveErrc::kStopped, "stopped");
    return true;
  }

  // Reports the bytes taken in so far (below the total until the end) once they have grown by a
  // step since the last report.
  void Report() {
    if (!request_.on_completed)
      return;
    const std::uint64_t total = report_.stats.packed_size;
    const std::uint64_t done = std::min(reader_->consumed(), total > 0 ? total - 1 : 0);
    if (done < reported_ + kProgressStep)
      return;
    reported_ = done;
    request_.on_completed(done);
  }

  bool Held(const std::vector<std::string>& parts) const {
    return parts.size() == 1 && request_.hold_back && request_.hold_back(parts[0]);
  }

  void ItemFailed(const std::string& path, std::error_code cause, std::string detail = {}) {
    if (detail.empty())
      detail = cause.message();
    report_.item_failures.push_back({path, cause, std::move(detail)});
  }

  // Whether a write error means no space is left: a full disk, quota or file-size limit.
  static bool IsOutOfSpace(const std::error_code& ec) {
    const int value = ec.value();
    return ec.category() == std::system_category() &&
           (value == ENOSPC || value == EDQUOT || value == EFBIG);
  }

  // An item that could not be written. No space left ends the whole extraction: going on would
  // only hand over a tree with files missing as if it were whole. Other write errors skip the
  // item. False when the extraction must end.
  bool WriteFailed(const std::string& path, const std::error_code& ec) {
    ItemFailed(path, ec);
    if (!IsOutOfSpace(ec))
      return true;
    return Fail(ec, "cannot write " + path + ": " + ec.message());
  }

  // Skips the entry's data. False when the archive cannot be read on.
  bool Skip() {
    if (reader_->Skip() == ReadStatus::kOk)
      return true;
    return Fail(reader_->cause(), reader_->failure("damaged archive"));
  }

  // False only when the archive cannot be read on; item problems are recorded and skipped.
  bool ExtractEntry(const Entry& entry) {
    const std::string& path = entry.path;
    const auto parts = SplitEntryPath(path);
    if (!parts) {
      ItemFailed(path, ArchiveErrc::kUnsafePath);
      return Skip();
    }
    switch (entry.type) {
      case EntryType::kFolder:
        if (std::error_code ec = writer_.MakeDirectory(*parts); ec && !WriteFailed(path, ec))
          return false;
        return Skip();
      case EntryType::kLink: {
        if (entry.damaged) {
          ItemFailed(path, ArchiveErrc::kChecksum);
          return Skip();
        }
        if (!IsContainedLinkTarget(*parts, entry.link_target)) {
          ItemFailed(path, ArchiveErrc::kUnsafePath, "link leads outside the destination");
          return Skip();
        }
        const bool hold = Held(*parts);
        std::filesystem::path held;
        if (std::error_code ec =
                writer_.MakeSymlink(*parts, entry.link_target, hold ? &held : nullptr)) {
          if (!WriteFailed(path, ec))
            return false;
        } else if (hold) {
          report_.held.push_back({held, request_.destination / parts->front()});
        }
        return Skip();
      }
      case EntryType::kFile:
        return ExtractFile(entry, *parts);
      default:
        ItemFailed(path, ArchiveErrc::kUnsupportedEntry);
        return Skip();
    }
  }

  bool ExtractFile(const Entry& entry, const std::vector<std::string>& parts) {
    const std::string& path = entry.path;
    const bool executable = (entry.permissions & 0111) != 0 || EndsWithExe(parts.back());
    std::error_code write_error = writer_.BeginFile(parts, executable);
    bool checksum_ok = true;
    // No space left ends the decoding at once; other write errors let the item's data be read
    // to its end.
    while (!IsOutOfSpace(write_error)) {
      if (Stopped()) {
        writer_.AbortFile();
        return false;
      }
      std::span<const std::uint8_t> block;
      std::int64_t offset = 0;
      const ReadStatus r = reader_->ReadBlock(block, offset);
      if (r == ReadStatus::kEnd)
        break;
      if (r == ReadStatus::kChecksum)
        checksum_ok = false;  // the data ended with a checksum mismatch
      if (r == ReadStatus::kFatal) {
        writer_.AbortFile();
        return Fail(reader_->cause(), reader_->failure("damaged archive data"));
      }
      if (r == ReadStatus::kItemFailed) {
        writer_.AbortFile();
        ItemFailed(path, reader_->cause(), reader_->failure("damaged data"));
        return true;
      }
      if (!write_error && !block.empty())
        write_error = writer_.Write(block.data(), block.size(), offset);
      Report();
    }
    if (write_error) {
      writer_.AbortFile();
      return WriteFailed(path, write_error);
    }
    if (!checksum_ok) {
      writer_.AbortFile();
      ItemFailed(path, ArchiveErrc::kChecksum);
      return true;
    }
    const bool hold = Held(parts);
    std::filesystem::path held;
    if (std::error_code ec =
            writer_.CommitFile(entry.mtime ? &*entry.mtime : nullptr, hold ? &held : nullptr)) {
      return WriteFailed(path, ec);
    } else if (hold) {
      report_.held.push_back({held, request_.destination / parts[0]});
    }
    return true;
  }

  const ExtractRequest& request_;
  ExtractReport& report_;
  TreeWriter writer_;
  EntryReader* reader_ = nullptr;
  std::uint64_t reported_ = 0;
};

// The general reader on the archive behind `base`, or null with `report` saying why it does
// not open.
std::unique_ptr<EntryReader> OpenGeneralReader(int fd,
                                               std::uint64_t base,
                                               std::uint64_t size,
                                               ExtractReport& report) {
  auto reader = std::make_unique<LibarchiveReader>(fd, base, size);
  if (!reader->Open()) {
    report.cause = reader->cause();
    report.failure = reader->failure("damaged archive headers");
    return nullptr;
  }
  return reader;
}

enum class ReaderChoice { kFastest, kGeneral };

ExtractReport Extract(const ExtractRequest& request, ReaderChoice choice) {
  ExtractReport report;
  const std::optional<std::uint64_t> start = FindSevenZipStart(request.archive);
  if (!start) {
    report.cause = ArchiveErrc::kNotSevenZip;
    report.failure = "no 7z archive found";
    return report;
  }
  const platform::fs::UniqueFd fd(open(request.archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    report.cause = {errno, std::system_category()};
    report.failure = "cannot open the archive: " + report.cause.message();
    return report;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size) - *start;
  Extraction extraction(request, report);
  report.read_whole = extraction.Run(size, [&](ExtractReport& r) {
    std::unique_ptr<EntryReader> reader;
    if (choice == ReaderChoice::kFastest)
      reader = OpenSevenZipReader(fd.get(), *start, size);
    r.reader = reader ? ReaderKind::kOwn : ReaderKind::kGeneral;
    return reader ? std::move(reader) : OpenGeneralReader(fd.get(), *start, size, r);
  });
  return report;
}

}  // namespace

std::optional<std::uint64_t> FindSevenZipStart(const std::filesystem::path& file) {
  const platform::fs::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (size < kStartHeaderSize)
    return std::nullopt;
  // Blocks overlap by one header so that a header across a block boundary is seen whole.
  std::vector<unsigned char> block(kReadBlock + kStartHeaderSize);
  for (std::uint64_t start = 0; start + kStartHeaderSize <= size; start += kReadBlock) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - start));
    if (!ReadFully(fd.get(), start, {block.data(), want}))
      return std::nullopt;
    const unsigned char* begin = block.data();
    const unsigned char* end = block.data() + want;
    for (const unsigned char* p = begin;
         end - p >= static_cast<std::ptrdiff_t>(kStartHeaderSize);) {
      p = static_cast<const unsigned char*>(
          std::memchr(p, kSignature[0], end - p - kStartHeaderSize + 1));
      if (p == nullptr)
        break;
      const std::uint64_t offset = start + static_cast<std::uint64_t>(p - begin);
      if (IsStartHeader(p, offset, size))
        return offset;
      ++p;
    }
  }
  return std::nullopt;
}

ExtractReport ExtractSevenZip(const ExtractRequest& request) {
  return Extract(request, ReaderChoice::kFastest);
}

ExtractReport ExtractSevenZipWithGeneralReader(const ExtractRequest& request) {
  return Extract(request, ReaderChoice::kGeneral);
}

}  // namespace platform::archive
