#include "engine/StreamedExtraction.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/Download.h"
#include "engine/Extract.h"
#include "platform/archive/SevenZip.h"
#include "platform/archive/SevenZipDirectory.h"

namespace {

using platform::archive::Directory;
using platform::archive::Folder;
using platform::archive::StreamError;

// The package's end is fetched first: a tenth of it (what a BCJ2 folder of machine code keeps in
// its small streams is less), at least enough for a directory, at most this much.
constexpr std::uint64_t kLeastTail = 64 << 10;
constexpr std::uint64_t kMostTail = 24 << 20;
// The start header is looked for in a first look at the package, then in ever more of it, up
// to this much: an executable stub is far smaller.
constexpr std::uint64_t kFirstLook = 64 << 10;
constexpr std::uint64_t kMaxStub = 16 << 20;
// The most fetched ahead of the download: the directory and the small streams.
constexpr std::uint64_t kMaxAhead = 32 << 20;
// A directory that needs more fetches than this to be read is not one to stream.
constexpr int kDirectoryFetches = 4;

// Fetches [from, to) of the package into it as a chunk, within the limit of what is fetched
// ahead.
bool Fetch(ArrivingPackage& package,
           std::string_view url,
           const ArrivingPackage::Body& body,
           std::uint64_t from,
           std::uint64_t to,
           std::stop_token stop) {
  if (from >= to || to > body.size || to - from > kMaxAhead - package.ChunkBytes())
    return false;
  std::vector<std::uint8_t> bytes =
      DownloadRange(url, from, to - 1, body.size, body.validator, std::move(stop));
  if (bytes.size() != to - from)
    return false;
  package.AddChunk(from, std::move(bytes));
  return package.Gaps(from, to).empty();
}

// The spans the reader takes alongside each folder's first stream: the folder's other packed
// streams, which follow the first one in the package. Sorted and joined where they touch.
std::vector<std::pair<std::uint64_t, std::uint64_t>> SmallStreams(const Directory& directory,
                                                                  std::uint64_t base) {
  const auto& streams = directory.streams;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted;
  for (const Folder& folder : directory.streams.folders) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::size_t i = 0; i < folder.packed_inputs.size(); ++i) {
      const std::size_t pack = folder.first_pack + i;
      const std::uint64_t from = base + streams.pack_offsets[pack];
      spans.emplace_back(from, from + streams.pack_sizes[pack]);
    }
    std::sort(spans.begin(), spans.end());
    if (!spans.empty())
      wanted.insert(wanted.end(), spans.begin() + 1, spans.end());
  }
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
  for (const auto& span : wanted) {
    if (span.first == span.second)
      continue;
    if (!joined.empty() && span.first <= joined.back().second) {
      joined.back().second = std::max(joined.back().second, span.second);
    } else {
      joined.push_back(span);
    }
  }
  return joined;
}

}  // namespace

std::optional<StreamPlan> PrepareStream(ArrivingPackage& package,
                                        std::string_view url,
                                        std::stop_token run_stop) {
  // What is fetched ahead only helps while the package arrives: a span that trickles must not
  // hold back the extraction of a package that is already in.
  std::stop_source ahead;
  const std::stop_callback on_stop(run_stop, [&ahead] { ahead.request_stop(); });
  const std::stop_callback on_settled(package.Settled(), [&ahead] { ahead.request_stop(); });
  const std::stop_token stop = ahead.get_token();
  // When the manifest gives the size, the package's end is asked for before the download's
  // answer has come, so that both start together on a link not yet full (beside a download
  // that fills it, a new connection can take seconds to open). It holds the directory and,
  // before it, the small streams; the download ends where it begins, so nothing is fetched
  // twice. Without the validator, its ETag must be the download's own, else it is dropped.
  const std::uint64_t expected = package.expected_size();
  const std::uint64_t early_tail = std::clamp(expected / 10, kLeastTail, kMostTail);
  std::vector<std::uint8_t> early;
  std::string early_etag;
  if (expected > early_tail) {
    early =
        DownloadRange(url, expected - early_tail, expected - 1, expected, "", stop, &early_etag);
    if (early.empty())
      return std::nullopt;  // not answered as asked: a server that ignores Range, say
  }
  const std::optional<ArrivingPackage::Body> body = package.WaitForBody(stop);
  if (!body || body->validator.empty() || body->size < platform::archive::kStartHeaderSize)
    return std::nullopt;
  if (!early.empty() && body->size == expected && !early_etag.empty() &&
      early_etag == body->validator && early_etag.front() == '"') {
    package.AddChunk(expected - early_tail, std::move(early));
  }

  // Otherwise the same now, under If-Range. A server that does not answer the span as asked is
  // not one to stream from.
  const std::uint64_t tail = std::clamp(body->size / 10, kLeastTail, kMostTail);
  if (body->size > tail && package.ChunkBytes() == 0 &&
      !Fetch(package, url, *body, body->size - tail, body->size, stop)) {
    return std::nullopt;
  }

  // The start header, in the first bytes as the download brings them.
  ArrivingPackage::Reader waiting(package, /*wait=*/true, stop);
  const std::uint64_t most = std::min(body->size, kMaxStub);
  std::optional<std::uint64_t> base;
  std::vector<std::uint8_t> prefix;
  StreamError error;
  for (std::uint64_t look = std::min(kFirstLook, most); !base; look = std::min(look * 16, most)) {
    prefix.resize(static_cast<std::size_t>(look));
    if (!waiting.ReadAt(0, prefix, error))
      return std::nullopt;
    base = platform::archive::FindSevenZipStart(prefix, body->size);
    if (!base && look == most)
      return std::nullopt;
  }
  const std::uint64_t archive_size = body->size - *base;

  // The directory: read as far as the bytes at hand go, and what it misses fetched, up to the
  // next bytes fetched before (the directory lies at the end, an encoded one's packed stream
  // just before it).
  std::optional<Directory> directory;
  for (int fetches = 0; !directory; ++fetches) {
    ArrivingPackage::Reader looking(package, /*wait=*/false, stop);
    directory = platform::archive::ReadDirectory(looking, *base, archive_size, nullptr);
    if (directory)
      break;
    if (!looking.missing() || fetches == kDirectoryFetches)
      return std::nullopt;  // not one our reader takes
    const std::uint64_t from = *looking.missing();
    if (!Fetch(package, url, *body, from, package.NextChunk(from), stop))
      return std::nullopt;
  }

  // The small streams, but for what is held already.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> missing;
  std::uint64_t total = 0;
  for (const auto& [from, to] : SmallStreams(*directory, *base)) {
    for (const auto& gap : package.Gaps(from, to)) {
      missing.push_back(gap);
      total += gap.second - gap.first;
    }
  }
  // The last one reaches to the bytes fetched after it, so that everything from there on is
  // held and the download can end where it begins.
  if (!missing.empty()) {
    const std::uint64_t next = package.NextChunk(missing.back().first);
    total += next - missing.back().second;
    missing.back().second = next;
  }
  if (total > kMaxAhead - package.ChunkBytes())
    return std::nullopt;
  for (const auto& [from, to] : missing) {
    if (!Fetch(package, url, *body, from, to, stop))
      return std::nullopt;
  }
  return StreamPlan{*base, archive_size};
}

bool ExtractArrivingPackage(ArrivingPackage& package,
                            std::string_view url,
                            const std::filesystem::path& destination,
                            StepError& error,
                            ProgressIndicator* progress,
                            std::stop_token stop) {
  const std::optional<StreamPlan> plan = PrepareStream(package, url, stop);
  if (!plan)
    return false;
  return zip::ExtractArriving(package, plan->base, plan->size, destination, error, progress,
                              stop) != zip::ArrivingOutcome::kRedo;
}
