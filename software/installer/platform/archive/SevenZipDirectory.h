#pragma once

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/archive/ArchiveSource.h"
#include "platform/archive/ByteStreams.h"

// The directory of a 7z archive (its streams, folders and entries) and the decoding of its
// folders, for the methods packages are made with: LZMA and LZMA2, with or without a branch
// converter (BCJ2 included), and stored data.
namespace platform::archive {

// The start header: signature, version, its CRC, and the next header's offset, size and CRC.
inline constexpr std::uint64_t kStartHeaderSize = 32;

struct Coder {
  std::uint64_t method = 0;
  std::uint32_t in_streams = 1;
  std::vector<std::uint8_t> properties;
};

// Coders joined into one output: each coder has one output; bind pairs feed a coder's input
// from another coder's output, and the remaining inputs are packed streams of the archive.
struct Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bind_pairs;  // input index, coder index
  std::vector<std::uint32_t> packed_inputs;  // input indexes, in the order of the packed streams
  std::vector<std::uint64_t> unpack_sizes;   // per coder
  std::size_t first_pack = 0;                // this folder's first packed stream
  std::uint32_t main_coder = 0;              // the coder whose output is the folder's
  std::optional<std::uint32_t> crc;
  std::uint64_t substreams = 1;  // entries whose data the output holds, one after the other
  std::uint64_t unpack_size() const { return unpack_sizes[main_coder]; }
};

struct StreamsInfo {
  std::vector<std::uint64_t> pack_offsets;  // from the end of the signature header
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<std::uint64_t> substream_sizes;  // across the folders, in order
  std::vector<std::optional<std::uint32_t>> substream_crcs;
};

struct DirectoryEntry {
  std::string path;        // UTF-8; a folder's ends with '/'
  std::uint32_t mode = 0;  // file type and permissions
  bool has_data = false;   // its data is the next substream
  std::optional<timespec> mtime;
};

struct Directory {
  StreamsInfo streams;
  std::vector<DirectoryEntry> entries;
};

// Reads the directory of the archive that starts (with its signature header) at `base` in
// `source` and has `size` bytes. nullopt when it does not read, or uses what OpenFolder does not
// decode (another method, encryption, an unusual layout): the caller then leaves the archive
// to the general reader, which says why it fails if it does. Adds the bytes read to `consumed`.
std::optional<Directory> ReadDirectory(ArchiveSource& source,
                                       std::uint64_t base,
                                       std::uint64_t size,
                                       std::atomic<std::uint64_t>* consumed);

// Whether OpenFolder decodes `folder`: its packed streams are in `streams` and every coder on
// its graph is one this reader decodes, joined as packages join them.
bool CanOpenFolder(const StreamsInfo& streams, const Folder& folder);

// The output of `folder`, its packed streams read from `source`. With `read_ahead` blocks the
// bulk of its decoding (the main stream under a BCJ2 converter, else the whole chain) runs on a
// thread of its own, up to that many blocks of 1 MiB ahead (ReadAhead).
std::unique_ptr<ByteStream> OpenFolder(const StreamsInfo& streams,
                                       std::size_t folder,
                                       ArchiveSource& source,
                                       std::uint64_t base,
                                       std::atomic<std::uint64_t>* consumed,
                                       std::size_t read_ahead);

}  // namespace platform::archive
