#include "platform/archive/SevenZip.h"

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
#include "platform/archive/LibarchiveReader.h"
#include "platform/archive/SafePath.h"
#include "platform/archive/SevenZipDirectory.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/TreeWriter.h"
#include "platform/fs/UniqueFd.h"

namespace platform::archive {
namespace {

constexpr std::array<unsigned char, 6> kSignature = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
// The signature is looked for in blocks of this size.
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

// The first start header that lies wholly in `bytes`, which are the file's bytes from `at` on.
std::optional<std::uint64_t> FindStartIn(std::span<const std::uint8_t> bytes,
                                         std::uint64_t at,
                                         std::uint64_t file_size) {
  const unsigned char* begin = bytes.data();
  const unsigned char* end = begin + bytes.size();
  for (const unsigned char* p = begin; end - p >= static_cast<std::ptrdiff_t>(kStartHeaderSize);) {
    p = static_cast<const unsigned char*>(
        std::memchr(p, kSignature[0], end - p - kStartHeaderSize + 1));
    if (p == nullptr)
      break;
    const std::uint64_t offset = at + static_cast<std::uint64_t>(p - begin);
    if (IsStartHeader(p, offset, file_size))
      return offset;
    ++p;
  }
  return std::nullopt;
}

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
  return OpenLibarchiveReader(fd, base, size, report.cause, report.failure);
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
  FileSource source(fd.get());
  Extraction extraction(request, report);
  report.read_whole = extraction.Run(size, [&](ExtractReport& r) {
    std::unique_ptr<EntryReader> reader;
    if (choice == ReaderChoice::kFastest)
      reader = OpenSevenZipReader(source, *start, size, request.blocks_ahead);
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
  FileSource source(fd.get());
  StreamError error;
  for (std::uint64_t start = 0; start + kStartHeaderSize <= size; start += kReadBlock) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - start));
    if (!source.ReadAt(start, {block.data(), want}, error))
      return std::nullopt;
    if (const auto found = FindStartIn({block.data(), want}, start, size))
      return found;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> FindSevenZipStart(std::span<const std::uint8_t> prefix,
                                               std::uint64_t file_size) {
  if (prefix.size() > file_size)
    return std::nullopt;
  return FindStartIn(prefix, 0, file_size);
}

ExtractReport ExtractSevenZip(const ExtractRequest& request) {
  return Extract(request, ReaderChoice::kFastest);
}

ExtractReport ExtractSevenZipWithGeneralReader(const ExtractRequest& request) {
  return Extract(request, ReaderChoice::kGeneral);
}

ExtractReport ExtractSevenZipFrom(const ExtractRequest& request,
                                  ArchiveSource& source,
                                  std::uint64_t base,
                                  std::uint64_t size) {
  ExtractReport report;
  Extraction extraction(request, report);
  report.read_whole = extraction.Run(size, [&](ExtractReport& r) {
    std::unique_ptr<EntryReader> reader =
        OpenSevenZipReader(source, base, size, request.blocks_ahead);
    if (reader) {
      r.reader = ReaderKind::kOwn;
    } else {
      r.cause = ArchiveErrc::kUnsupported;
      r.failure = "not an archive our reader takes";
    }
    return reader;
  });
  return report;
}

}  // namespace platform::archive
