#include "platform/archive/SevenZipDirectory.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <span>

namespace platform::archive {
namespace {

// Directories larger than this are left to the general reader.
constexpr std::uint64_t kMaxDirectorySize = 64 << 20;
constexpr std::uint64_t kMaxCoders = 64;
// Folders, packed streams, entries and their data: more are left to the general reader.
constexpr std::uint64_t kMaxItems = 1 << 20;
// 1601-01-01 to 1970-01-01 in 100 ns ticks.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;

enum Property : std::uint64_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kName = 0x11,
  kMTime = 0x14,
  kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
};

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

// Reads the directory's encoding. Any read past the end or malformed value clears ok(); the
// values read after that are zero and the caller checks ok() before it trusts them.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size() - position_; }
  bool Fail() { return ok_ = false; }

  std::uint8_t Byte() {
    if (!ok_ || position_ >= bytes_.size()) {
      Fail();
      return 0;
    }
    return bytes_[position_++];
  }

  // The variable-length number: the first byte's leading one bits count the bytes that follow.
  std::uint64_t Number() {
    const std::uint8_t first = Byte();
    std::uint64_t value = 0;
    std::uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0)
        return value | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
      value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }

  // A count of things that each take at least one byte of what is left.
  std::uint64_t Count() {
    const std::uint64_t value = Number();
    if (value > left() || value > kMaxItems)
      Fail();
    return ok_ ? value : 0;
  }

  std::uint64_t LittleEndian(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    return value;
  }

  std::span<const std::uint8_t> Take(std::uint64_t size) {
    if (!ok_ || size > left()) {
      Fail();
      return {};
    }
    const auto part = bytes_.subspan(position_, static_cast<std::size_t>(size));
    position_ += static_cast<std::size_t>(size);
    return part;
  }

  // `count` bits, the first in the top bit of the first byte.
  std::vector<bool> Bits(std::uint64_t count) {
    if (count > left() * 8) {
      Fail();
      return {};
    }
    std::vector<bool> bits(static_cast<std::size_t>(count));
    std::uint8_t byte = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      if (i % 8 == 0)
        byte = Byte();
      bits[i] = (byte & (0x80 >> (i % 8))) != 0;
    }
    return bits;
  }

  // Which of `count` items carry a value: all of them, or those a bit vector names.
  std::vector<bool> Defined(std::uint64_t count) {
    if (Byte() != 0)
      return std::vector<bool>(ok_ ? static_cast<std::size_t>(count) : 0, true);
    return Bits(count);
  }

  // Digests of `count` items: nullopt for those without one.
  std::vector<std::optional<std::uint32_t>> Digests(std::uint64_t count) {
    const std::vector<bool> defined = Defined(count);
    if (static_cast<std::uint64_t>(std::count(defined.begin(), defined.end(), true)) * 4 > left())
      Fail();
    std::vector<std::optional<std::uint32_t>> digests(ok_ ? defined.size() : 0);
    for (std::size_t i = 0; i < defined.size() && ok_; ++i) {
      if (defined[i])
        digests[i] = static_cast<std::uint32_t>(LittleEndian(4));
    }
    return digests;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

bool Add(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
  return !__builtin_add_overflow(a, b, &sum);
}

bool ReadPackInfo(HeaderReader& r, std::uint64_t archive_size, StreamsInfo& s) {
  const std::uint64_t position = r.Number();
  const std::uint64_t count = r.Count();
  for (std::uint64_t id = r.Number(); r.ok() && id != kEnd; id = r.Number()) {
    if (id == kSize) {
      for (std::uint64_t i = 0; i < count; ++i)
        s.pack_sizes.push_back(r.Number());
    } else if (id == kCrc) {
      r.Digests(count);
    } else {
      return r.Fail();
    }
  }
  if (!r.ok() || s.pack_sizes.size() != count)
    return r.Fail();
  std::uint64_t offset = 0;
  if (!Add(kStartHeaderSize, position, offset))
    return r.Fail();
  for (const std::uint64_t size : s.pack_sizes) {
    s.pack_offsets.push_back(offset);
    if (!Add(offset, size, offset) || offset > archive_size)
      return r.Fail();
  }
  return true;
}

bool ReadFolder(HeaderReader& r, Folder& f) {
  const std::uint64_t coders = r.Count();
  if (coders == 0 || coders > kMaxCoders)
    return r.Fail();
  std::uint32_t inputs = 0;
  for (std::uint64_t i = 0; i < coders && r.ok(); ++i) {
    const std::uint8_t flags = r.Byte();
    if ((flags & 0xC0) != 0 || (flags & 0x0F) > 8)
      return r.Fail();  // alternative methods or an id that does not fit
    Coder coder;
    for (int b = 0; b < (flags & 0x0F); ++b)
      coder.method = (coder.method << 8) | r.Byte();
    if ((flags & 0x10) != 0) {
      const std::uint64_t in = r.Number();
      const std::uint64_t out = r.Number();
      if (in == 0 || in > kMaxCoders || out != 1)
        return r.Fail();
      coder.in_streams = static_cast<std::uint32_t>(in);
    }
    if ((flags & 0x20) != 0) {
      const auto properties = r.Take(r.Number());
      coder.properties.assign(properties.begin(), properties.end());
    }
    inputs += coder.in_streams;
    f.coders.push_back(std::move(coder));
  }
  const std::uint32_t binds = static_cast<std::uint32_t>(coders - 1);
  if (!r.ok() || inputs < binds)
    return r.Fail();
  std::vector<bool> bound_input(inputs), bound_output(coders);
  for (std::uint32_t i = 0; i < binds; ++i) {
    const std::uint64_t in = r.Number();
    const std::uint64_t out = r.Number();
    if (in >= inputs || out >= coders || bound_input[in] || bound_output[out])
      return r.Fail();
    bound_input[in] = bound_output[out] = true;
    f.bind_pairs.emplace_back(static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out));
  }
  const std::uint32_t packed = inputs - binds;
  if (packed == 1) {
    const auto free = std::find(bound_input.begin(), bound_input.end(), false);
    if (free == bound_input.end())
      return r.Fail();
    f.packed_inputs.push_back(static_cast<std::uint32_t>(free - bound_input.begin()));
  } else {
    for (std::uint32_t i = 0; i < packed; ++i) {
      const std::uint64_t in = r.Number();
      if (in >= inputs || bound_input[in])
        return r.Fail();
      f.packed_inputs.push_back(static_cast<std::uint32_t>(in));
    }
  }
  const auto main = std::find(bound_output.begin(), bound_output.end(), false);
  f.main_coder = static_cast<std::uint32_t>(main - bound_output.begin());
  return r.ok();
}

bool ReadUnpackInfo(HeaderReader& r, StreamsInfo& s) {
  if (r.Number() != kFolder)
    return r.Fail();
  const std::uint64_t count = r.Count();
  if (r.Byte() != 0)
    return r.Fail();  // folders kept elsewhere
  std::size_t pack = 0;
  for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
    Folder folder;
    if (!ReadFolder(r, folder))
      return false;
    folder.first_pack = pack;
    pack += folder.packed_inputs.size();
    s.folders.push_back(std::move(folder));
  }
  if (pack > s.pack_sizes.size() || r.Number() != kCodersUnpackSize)
    return r.Fail();
  for (Folder& folder : s.folders) {
    for (std::size_t c = 0; c < folder.coders.size(); ++c)
      folder.unpack_sizes.push_back(r.Number());
  }
  for (std::uint64_t id = r.Number(); r.ok() && id != kEnd; id = r.Number()) {
    if (id != kCrc)
      return r.Fail();
    const auto digests = r.Digests(s.folders.size());
    for (std::size_t i = 0; i < digests.size(); ++i)
      s.folders[i].crc = digests[i];
  }
  return r.ok();
}

void DefaultSubStreams(StreamsInfo& s) {
  for (const Folder& folder : s.folders) {
    s.substream_sizes.push_back(folder.unpack_size());
    s.substream_crcs.push_back(folder.crc);
  }
}

bool ReadSubStreamsInfo(HeaderReader& r, StreamsInfo& s) {
  std::uint64_t id = r.Number();
  if (id == kNumUnpackStream) {
    for (Folder& folder : s.folders) {
      folder.substreams = r.Number();
      // Every substream but the last needs a size of at least one byte.
      if (folder.substreams > r.left() + 1)
        return r.Fail();
    }
    id = r.Number();
  }
  std::uint64_t total = 0;
  for (const Folder& folder : s.folders) {
    if (!Add(total, folder.substreams, total) || total > kMaxItems)
      return r.Fail();
  }
  for (const Folder& folder : s.folders) {
    if (folder.substreams == 0)
      continue;
    std::uint64_t sum = 0;
    for (std::uint64_t j = 0; j + 1 < folder.substreams; ++j) {
      if (id != kSize)
        return r.Fail();
      const std::uint64_t size = r.Number();
      if (!Add(sum, size, sum) || sum > folder.unpack_size())
        return r.Fail();
      s.substream_sizes.push_back(size);
    }
    s.substream_sizes.push_back(folder.unpack_size() - sum);
  }
  if (id == kSize)
    id = r.Number();
  std::uint64_t unknown = 0;
  for (const Folder& folder : s.folders) {
    const bool known = folder.substreams == 1 && folder.crc;
    for (std::uint64_t j = 0; j < folder.substreams; ++j)
      s.substream_crcs.push_back(known ? folder.crc : std::nullopt);
    if (!known)
      unknown += folder.substreams;
  }
  for (; r.ok() && id != kEnd; id = r.Number()) {
    if (id != kCrc)
      return r.Fail();
    const auto digests = r.Digests(unknown);
    std::size_t next = 0;
    for (auto& crc : s.substream_crcs) {
      if (crc || next >= digests.size())
        continue;
      crc = digests[next++];
    }
  }
  return r.ok();
}

bool ReadStreamsInfo(HeaderReader& r, std::uint64_t archive_size, StreamsInfo& s) {
  std::uint64_t id = r.Number();
  if (id == kPackInfo) {
    if (!ReadPackInfo(r, archive_size, s))
      return false;
    id = r.Number();
  }
  if (id == kUnpackInfo) {
    if (!ReadUnpackInfo(r, s))
      return false;
    id = r.Number();
  }
  if (id == kSubStreamsInfo) {
    if (!ReadSubStreamsInfo(r, s))
      return false;
    id = r.Number();
  } else {
    DefaultSubStreams(s);
  }
  return r.ok() && id == kEnd;
}

// UTF-16LE names, each ending with a zero unit, converted to UTF-8. False on a lone surrogate.
bool ReadNames(HeaderReader& r, std::uint64_t count, std::vector<std::string>& names) {
  if (r.Byte() != 0)
    return r.Fail();  // names kept elsewhere
  for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
    std::string name;
    while (r.ok()) {
      std::uint32_t unit = static_cast<std::uint32_t>(r.LittleEndian(2));
      if (unit == 0)
        break;
      if (unit >= 0xDC00 && unit < 0xE000)
        return r.Fail();
      if (unit >= 0xD800 && unit < 0xDC00) {
        const std::uint32_t low = static_cast<std::uint32_t>(r.LittleEndian(2));
        if (low < 0xDC00 || low >= 0xE000)
          return r.Fail();
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      if (unit < 0x80) {
        name += static_cast<char>(unit);
      } else if (unit < 0x800) {
        name += static_cast<char>(0xC0 | unit >> 6);
        name += static_cast<char>(0x80 | (unit & 0x3F));
      } else if (unit < 0x10000) {
        name += static_cast<char>(0xE0 | unit >> 12);
        name += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
        name += static_cast<char>(0x80 | (unit & 0x3F));
      } else {
        name += static_cast<char>(0xF0 | unit >> 18);
        name += static_cast<char>(0x80 | (unit >> 12 & 0x3F));
        name += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
        name += static_cast<char>(0x80 | (unit & 0x3F));
      }
    }
    names.push_back(std::move(name));
  }
  return r.ok();
}

timespec FromFileTime(std::uint64_t ticks) {
  if (ticks < kUnixEpochTicks)
    return {0, 0};
  ticks -= kUnixEpochTicks;
  return {static_cast<time_t>(ticks / 10000000), static_cast<long>(ticks % 10000000 * 100)};
}

bool ReadFilesInfo(HeaderReader& r, const StreamsInfo& s, std::vector<DirectoryEntry>& entries) {
  const std::uint64_t count = r.Count();
  std::vector<bool> empty_stream(count), empty_file;
  std::vector<std::string> names;
  std::vector<std::optional<std::uint32_t>> attributes(count);
  std::vector<std::optional<std::uint64_t>> mtimes(count);
  std::uint64_t empty_streams = 0;
  for (std::uint64_t type = r.Number(); r.ok() && type != kEnd; type = r.Number()) {
    HeaderReader p(r.Take(r.Number()));
    switch (type) {
      case kEmptyStream:
        empty_stream = p.Bits(count);
        empty_streams = std::count(empty_stream.begin(), empty_stream.end(), true);
        break;
      case kEmptyFile:
        empty_file = p.Bits(empty_streams);
        break;
      case kName:
        ReadNames(p, count, names);
        break;
      case kMTime:
      case kWinAttributes: {
        const std::vector<bool> defined = p.Defined(count);
        if (p.Byte() != 0)
          return r.Fail();  // values kept elsewhere
        for (std::size_t i = 0; i < defined.size() && p.ok(); ++i) {
          if (!defined[i])
            continue;
          if (type == kMTime)
            mtimes[i] = p.LittleEndian(8);
          else
            attributes[i] = static_cast<std::uint32_t>(p.LittleEndian(4));
        }
        break;
      }
      default:
        continue;  // other times, anti-items, padding: not used here
    }
    if (!p.ok())
      return r.Fail();
  }
  if (!r.ok() || names.size() != count ||
      (!empty_file.empty() && empty_file.size() != empty_streams))
    return r.Fail();

  std::size_t stream = 0, empty = 0;
  for (std::size_t i = 0; i < count; ++i) {
    DirectoryEntry entry;
    entry.path = std::move(names[i]);
    const std::uint32_t attribute = attributes[i].value_or(0);
    // The high half holds a POSIX mode when the archive was made on such a system.
    entry.mode = attribute >> 16;
    entry.has_data = !empty_stream[i];
    if (entry.has_data) {
      if (stream++ >= s.substream_sizes.size())
        return r.Fail();
      if (entry.mode == 0)
        entry.mode = S_IFREG | 0666;
    } else {
      const bool folder = empty_file.empty() || !empty_file[empty++];  // sized to the empties
      if (entry.mode == 0)
        entry.mode = folder ? (S_IFDIR | 0777) : (S_IFREG | 0666);
      else if (folder && !S_ISDIR(entry.mode))
        entry.mode = (entry.mode & ~S_IFMT) | S_IFDIR;
      if (S_ISDIR(entry.mode) && !entry.path.empty() && entry.path.back() != '/')
        entry.path += '/';
    }
    if ((attribute & 0x01) != 0)
      entry.mode &= ~0222u;  // read-only
    if (mtimes[i])
      entry.mtime = FromFileTime(*mtimes[i]);
    entries.push_back(std::move(entry));
  }
  return stream == s.substream_sizes.size() || r.Fail();
}

// The header that an encoded header decodes to: its first folder's output, checked.
std::optional<std::vector<std::uint8_t>> DecodeHeader(HeaderReader& r,
                                                      ArchiveSource& source,
                                                      std::uint64_t base,
                                                      std::uint64_t size,
                                                      std::atomic<std::uint64_t>* consumed) {
  StreamsInfo s;
  if (!ReadStreamsInfo(r, size, s) || s.folders.empty() || !CanOpenFolder(s, s.folders[0]))
    return std::nullopt;
  const Folder& folder = s.folders[0];
  if (folder.unpack_size() > kMaxDirectorySize)
    return std::nullopt;
  std::vector<std::uint8_t> header(static_cast<std::size_t>(folder.unpack_size()));
  auto stream = OpenFolder(s, 0, source, base, consumed, 0);
  std::size_t got = 0;
  while (got < header.size()) {
    const std::ptrdiff_t n = stream->Read(std::span<std::uint8_t>(header).subspan(got));
    if (n <= 0)
      return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  if (folder.crc && *folder.crc != Crc32(header))
    return std::nullopt;
  return header;
}

}  // namespace

std::optional<Directory> ReadDirectory(ArchiveSource& source,
                                       std::uint64_t base,
                                       std::uint64_t size,
                                       std::atomic<std::uint64_t>* consumed) {
  std::uint8_t start[kStartHeaderSize];
  StreamError ignored;  // a directory that does not read leaves the archive to the general reader
  if (size < kStartHeaderSize || !source.ReadAt(base, start, ignored))
    return std::nullopt;
  HeaderReader s{std::span<const std::uint8_t>(start).subspan(12)};
  const std::uint64_t next_offset = s.LittleEndian(8);
  const std::uint64_t next_size = s.LittleEndian(8);
  const std::uint32_t next_crc = static_cast<std::uint32_t>(s.LittleEndian(4));
  std::uint64_t end = 0;
  if (next_size == 0 || next_size > kMaxDirectorySize || !Add(kStartHeaderSize, next_offset, end) ||
      !Add(end, next_size, end) || end > size)
    return std::nullopt;
  std::vector<std::uint8_t> header(static_cast<std::size_t>(next_size));
  if (!source.ReadAt(base + kStartHeaderSize + next_offset, header, ignored) ||
      Crc32(header) != next_crc)
    return std::nullopt;
  if (consumed != nullptr)
    consumed->fetch_add(kStartHeaderSize + next_size, std::memory_order_relaxed);

  HeaderReader r(header);
  std::uint64_t id = r.Number();
  if (id == kEncodedHeader) {
    auto decoded = DecodeHeader(r, source, base, size, consumed);
    if (!decoded)
      return std::nullopt;
    header = std::move(*decoded);
    r = HeaderReader(header);
    id = r.Number();
  }
  if (id != kHeader)
    return std::nullopt;
  Directory directory;
  id = r.Number();
  if (id == kArchiveProperties) {
    for (std::uint64_t type = r.Number(); r.ok() && type != kEnd; type = r.Number())
      r.Take(r.Number());
    id = r.Number();
  }
  if (id == kMainStreamsInfo) {
    if (!ReadStreamsInfo(r, size, directory.streams))
      return std::nullopt;
    id = r.Number();
  }
  if (id == kFilesInfo) {
    if (!ReadFilesInfo(r, directory.streams, directory.entries))
      return std::nullopt;
    id = r.Number();
  }
  if (!r.ok() || id != kEnd)
    return std::nullopt;
  for (const Folder& folder : directory.streams.folders) {
    if (!CanOpenFolder(directory.streams, folder))
      return std::nullopt;
  }
  return directory;
}

}  // namespace platform::archive
