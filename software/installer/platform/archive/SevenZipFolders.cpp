#include <algorithm>
#include <optional>

#include "platform/archive/ArchiveSource.h"
#include "platform/archive/SevenZipDirectory.h"

// A folder's coders as a graph: each coder's inputs come from another coder's output or from a
// packed stream of the archive; opening the folder opens its main coder and, down the graph,
// all it reads.
namespace platform::archive {
namespace {

// Where a coder's input comes from: another coder's output, else a packed stream.
std::optional<std::uint32_t> BoundCoder(const Folder& f, std::uint32_t input) {
  for (const auto& [in, out] : f.bind_pairs) {
    if (in == input)
      return out;
  }
  return std::nullopt;
}

std::optional<std::size_t> PackedStream(const Folder& f, std::uint32_t input) {
  const auto it = std::find(f.packed_inputs.begin(), f.packed_inputs.end(), input);
  if (it == f.packed_inputs.end())
    return std::nullopt;
  return f.first_pack + static_cast<std::size_t>(it - f.packed_inputs.begin());
}

std::uint32_t FirstInput(const Folder& f, std::uint32_t coder) {
  std::uint32_t first = 0;
  for (std::uint32_t c = 0; c < coder; ++c)
    first += f.coders[c].in_streams;
  return first;
}

// Opens (or, with `streams` null, only checks) a folder's coders from `coder` down.
class FolderOpener {
 public:
  FolderOpener(const StreamsInfo& info,
               const Folder& folder,
               ArchiveSource* source,
               std::uint64_t base,
               std::atomic<std::uint64_t>* consumed,
               bool open)
      : info_(info), f_(folder), source_(source), base_(base), consumed_(consumed), open_(open) {}

  // The coder's output; null (when checking: always) or a failed check's false in `ok`.
  std::unique_ptr<ByteStream> Coder(std::uint32_t c, std::size_t depth, std::size_t read_ahead) {
    if (depth > f_.coders.size())
      return Refuse();
    const auto& coder = f_.coders[c];
    const std::uint32_t first = FirstInput(f_, c);
    const std::uint64_t size = f_.unpack_sizes[c];
    if (coder.method == method::kCopy) {
      const auto packed = PackedStream(f_, first);
      if (coder.in_streams != 1 || !packed || info_.pack_sizes[*packed] < size)
        return Refuse();
      return Slice(*packed, size);
    }
    if (coder.method == method::kBcj2) {
      if (coder.in_streams != 4)
        return Refuse();
      std::unique_ptr<ByteStream> inputs[4];
      for (std::uint32_t i = 0; i < 4; ++i) {
        inputs[i] = Input(first + i, depth);
        if (!ok_)
          return nullptr;
      }
      if (!open_)
        return nullptr;
      if (read_ahead > 0)
        inputs[0] = ReadAhead(std::move(inputs[0]), read_ahead);
      return OpenBcj2(std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]),
                      std::move(inputs[3]), size);
    }
    if (coder.in_streams != 1)
      return Refuse();
    LzmaChain chain;
    std::uint32_t input = first;
    if (coder.method == method::kLzma || coder.method == method::kLzma2) {
      chain.coder = coder.method;
      chain.coder_properties = coder.properties;
    } else if (IsConverter(coder.method)) {
      // The converter runs inside the chain of the LZMA2 coder that feeds it. (After LZMA,
      // whose end only its size marks, liblzma keeps the converter's last bytes when the data
      // does not end cleanly: that pair is left to the general reader.)
      const auto lzma = BoundCoder(f_, first);
      if (!lzma)
        return Refuse();
      const auto& source = f_.coders[*lzma];
      if (source.method != method::kLzma2 || source.in_streams != 1 ||
          f_.unpack_sizes[*lzma] != size)
        return Refuse();
      chain = {source.method, source.properties, coder.method, coder.properties};
      input = FirstInput(f_, *lzma);
      ++depth;
    } else {
      return Refuse();
    }
    if (!IsDecodable(chain))
      return Refuse();
    auto in = Input(input, depth);
    if (!ok_ || !open_)
      return nullptr;
    auto out = OpenLzmaChain(chain, std::move(in), size);
    return read_ahead > 0 ? ReadAhead(std::move(out), read_ahead) : std::move(out);
  }

  bool ok() const { return ok_; }

 private:
  std::unique_ptr<ByteStream> Refuse() {
    ok_ = false;
    return nullptr;
  }

  std::unique_ptr<ByteStream> Slice(std::size_t packed, std::uint64_t size) {
    if (!open_)
      return nullptr;
    return OpenSourceSlice(*source_, base_ + info_.pack_offsets[packed], size, consumed_);
  }

  std::unique_ptr<ByteStream> Input(std::uint32_t input, std::size_t depth) {
    if (const auto coder = BoundCoder(f_, input))
      return Coder(*coder, depth + 1, 0);
    if (const auto packed = PackedStream(f_, input))
      return Slice(*packed, info_.pack_sizes[*packed]);
    return Refuse();
  }

  const StreamsInfo& info_;
  const Folder& f_;
  ArchiveSource* source_;  // null when only checking
  std::uint64_t base_;
  std::atomic<std::uint64_t>* consumed_;
  bool open_;
  bool ok_ = true;
};

}  // namespace

bool CanOpenFolder(const StreamsInfo& s, const Folder& folder) {
  if (folder.first_pack + folder.packed_inputs.size() > s.pack_sizes.size())
    return false;
  FolderOpener check(s, folder, nullptr, 0, nullptr, false);
  check.Coder(folder.main_coder, 0, 0);
  return check.ok();
}

std::unique_ptr<ByteStream> OpenFolder(const StreamsInfo& streams,
                                       std::size_t folder,
                                       ArchiveSource& source,
                                       std::uint64_t base,
                                       std::atomic<std::uint64_t>* consumed,
                                       std::size_t read_ahead) {
  const Folder& f = streams.folders[folder];
  FolderOpener opener(streams, f, &source, base, consumed, true);
  return opener.Coder(f.main_coder, 0, read_ahead);
}

}  // namespace platform::archive
