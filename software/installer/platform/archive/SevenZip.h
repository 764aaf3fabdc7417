#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/archive/ArchiveError.h"
#include "platform/archive/ArchiveSource.h"

// Reading 7z archives: the format only, its signature anywhere in the file (an executable stub
// may come first), streamed from the file into a folder tree.
namespace platform::archive {

// Where the 7z signature header starts: the first offset whose 32-byte start header carries
// the signature, version 0 and a matching checksum, and whose next header lies inside the file.
// nullopt when the file holds none or cannot be read.
std::optional<std::uint64_t> FindSevenZipStart(const std::filesystem::path& file);

// The same within the first bytes of a file of `file_size` bytes: the first start header that
// lies wholly in `prefix`.
std::optional<std::uint64_t> FindSevenZipStart(std::span<const std::uint8_t> prefix,
                                               std::uint64_t file_size);

struct Statistics {
  std::uint64_t archives = 0;
  std::uint64_t files = 0;  // entries that are not folders (links included)
  std::uint64_t folders = 0;
  std::uint64_t packed_size = 0;    // bytes of the archive behind its stub
  std::uint64_t unpacked_size = 0;  // sum of the entries' sizes
};

struct EntryInfo {
  std::string path;  // the stored path with '/' separators, as SplitEntryPath accepted it
  bool is_file = false;
};

// Blocks of 1 MiB our reader decodes ahead of the writing by default.
inline constexpr std::size_t kBlocksAhead = 4;

struct ExtractRequest {
  std::filesystem::path archive;
  std::filesystem::path destination;
  // Called once, before any entry, with the archive's size (the bytes behind the stub).
  std::function<void(std::uint64_t)> on_total;
  // Called with the archive bytes the reader has taken in so far: a rising count that reaches
  // the total when the archive has been read to its end.
  std::function<void(std::uint64_t)> on_completed;
  // Files and links in the destination's root for which this returns true are written completely
  // but keep a temporary name; ExtractReport::held lists them for the caller to rename.
  std::function<bool(std::string_view name)> hold_back;
  // A stop ends the extraction before the next entry or block of data: read_whole is then false,
  // `cause` is ArchiveErrc::kStopped, and the file being written is not left in the destination.
  std::stop_token stop;
  // Blocks of 1 MiB our reader decodes ahead of the writing (ReadAhead): more where the
  // archive's later bytes may come after its first ones, so that the decoding goes on meanwhile.
  std::size_t blocks_ahead = kBlocksAhead;
};

struct HeldFile {
  std::filesystem::path temporary;
  std::filesystem::path final_path;
};

// An item that was skipped: its stored path, why (a system errno for a write the file system
// refused, else ArchiveErrc) and the reader's words for it.
struct ItemFailure {
  std::string path;
  std::error_code cause;
  std::string detail;
};

// Which reader read an archive: our own, or libarchive's for what ours does not take.
enum class ReaderKind { kNone, kOwn, kGeneral };

struct ExtractReport {
  // True when the archive was read to its end. False when it could not be read as a whole:
  // not a 7z archive, damaged headers, encrypted entries, an unsupported method, a stream that
  // does not decode, or no space left to write (full disk, quota, file-size limit). `cause`
  // then says why (ENOSPC, EDQUOT, EFBIG and other errno values in the system category, the
  // rest in archive_category()) and `failure` in words. Unreadable headers fail before anything
  // is written; the other causes may leave the entries before them in the destination.
  bool read_whole = false;
  std::error_code cause;
  std::string failure;
  Statistics stats;                // of the entries met
  std::vector<EntryInfo> entries;  // every entry met, in archive order
  // Items that could not be written or whose data failed its checksum; they were skipped and
  // nothing of them is left in the destination.
  std::vector<ItemFailure> item_failures;
  std::vector<HeldFile> held;
  ReaderKind reader = ReaderKind::kNone;  // none when the archive was not opened
};

// Extracts every entry with its full stored path, replacing existing files. Entries that would
// leave the destination (absolute paths, "..", links pointing out of it) are refused as item
// failures. The unpacked data is streamed to disk, never held in memory. Archives made with the
// methods packages use are read by our own reader, which decodes on a second thread; the rest
// by libarchive's, with the same results.
ExtractReport ExtractSevenZip(const ExtractRequest& request);

// The same through libarchive's reader alone, whatever the archive: the reference that our own
// reader's trees, reports and failures are checked against.
ExtractReport ExtractSevenZipWithGeneralReader(const ExtractRequest& request);

// The archive of `size` bytes at `base` in `source` (request.archive is not looked at), by our
// own reader alone: an archive it does not take fails before anything is written, with
// ArchiveErrc::kUnsupported and `reader` kNone. The source may block until its bytes are there;
// it must then end its waits when request.stop is requested.
ExtractReport ExtractSevenZipFrom(const ExtractRequest& request,
                                  ArchiveSource& source,
                                  std::uint64_t base,
                                  std::uint64_t size);

}  // namespace platform::archive
