#include "engine/StreamedExtraction.h"

#include <algorithm>
#include <string>
#include <thread>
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

// A stop for work that only helps while the package arrives: requested with `first` or `second`
// and once the package is whole or failed, so that a span that trickles never holds back the
// extraction of a package that is already in.
class AheadStop {
 public:
  AheadStop(std::stop_token first, std::stop_token second, const ArrivingPackage& package)
      : on_first_(std::move(first), Request{&source_}),
        on_second_(std::move(second), Request{&source_}),
        on_settled_(package.Settled(), Request{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Request {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Request> on_first_;
  std::stop_callback<Request> on_second_;
  std::stop_callback<Request> on_settled_;
};

// [from, to) of a package the manifest says has `expected` bytes, asked for before the download's
// answer has come and so without If-Range: added only when the body is of that size and the
// answer's ETag is its strong validator. False when the span was not answered as asked (a server
// that ignores Range, say).
bool FetchEarly(ArrivingPackage& package,
                std::string_view url,
                std::uint64_t from,
                std::uint64_t to,
                std::uint64_t expected,
                std::stop_token stop) {
  std::string etag;
  std::vector<std::uint8_t> bytes = DownloadRange(url, from, to - 1, expected, "", stop, &etag);
  if (bytes.empty())
    return false;
  const std::optional<ArrivingPackage::Body> body = package.WaitForBody(stop);
  if (body && body->size == expected && !etag.empty() && etag.front() == '"' &&
      etag == body->validator) {
    package.AddChunk(from, std::move(bytes));
  }
  return true;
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
  const AheadStop ahead(run_stop, {}, package);
  const std::stop_token stop = ahead.token();
  StreamPlan plan;
  // When the manifest gives the size, the package's end is asked for before the download's
  // answer has come, so that all start together on a link not yet full (beside a download that
  // fills it, a new connection can take seconds to open). Its last bytes hold the directory and
  // come apart, first; the rest holds the small streams, which the decoding of the large one
  // does not wait for. The download ends where the end begins, so nothing is fetched twice.
  const std::uint64_t expected = package.expected_size();
  const std::uint64_t early_tail = std::clamp(expected / 10, kLeastTail, kMostTail);
  std::pair<std::uint64_t, std::uint64_t> beside;  // what the plan's thread fetches
  if (expected > early_tail) {
    const std::uint64_t directory_from = expected - kLeastTail;
    if (directory_from > expected - early_tail) {
      beside = {expected - early_tail, directory_from};
      plan.beside = std::jthread(
          [&package, url = std::string(url), beside, expected, run_stop](std::stop_token own) {
            const AheadStop ahead(std::move(own), run_stop, package);
            FetchEarly(package, url, beside.first, beside.second, expected, ahead.token());
          });
    }
    if (!FetchEarly(package, url, directory_from, expected, expected, stop))
      return std::nullopt;  // not answered as asked: a server that ignores Range, say
  }
  const std::optional<ArrivingPackage::Body> body = package.WaitForBody(stop);
  if (!body || body->validator.empty() || body->size < platform::archive::kStartHeaderSize)
    return std::nullopt;

  // Without the size, or when the directory's span was dropped, the end is fetched now under
  // If-Range, but for what is held already. A server that does not answer the span as asked is
  // not one to stream from.
  const std::uint64_t tail = std::clamp(body->size / 10, kLeastTail, kMostTail);
  if (body->size > tail && !package.Gaps(body->size - kLeastTail, body->size).empty()) {
    plan.beside = {};  // stopped and joined: its span went with the directory's, or will
    beside = {};
    for (const auto& [from, to] : package.Gaps(body->size - tail, body->size)) {
      if (!Fetch(package, url, *body, from, to, stop))
        return std::nullopt;
    }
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
  plan.base = *base;
  plan.size = body->size - *base;

  // The directory: read as far as the bytes at hand go, and what it misses fetched, up to the
  // next bytes fetched before (the directory lies at the end, an encoded one's packed stream
  // just before it). What the plan's thread still fetches is waited for first.
  std::optional<Directory> directory;
  for (int fetches = 0; !directory; ++fetches) {
    ArrivingPackage::Reader looking(package, /*wait=*/false, stop);
    directory = platform::archive::ReadDirectory(looking, plan.base, plan.size, nullptr);
    if (directory)
      break;
    if (!looking.missing() || fetches == kDirectoryFetches)
      return std::nullopt;  // not one our reader takes
    if (plan.beside.joinable()) {
      plan.beside.join();
      beside = {};
      continue;
    }
    const std::uint64_t from = *looking.missing();
    if (!Fetch(package, url, *body, from, package.NextChunk(from), stop))
      return std::nullopt;
  }

  // The small streams, but for what is held already or still comes beside. Only what lies
  // outside both is fetched, once the span beside is in.
  const auto missing_small_streams = [&] {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> missing;
    for (const auto& [from, to] : SmallStreams(*directory, *base)) {
      for (const auto& gap : package.Gaps(from, to)) {
        if (gap.first < beside.first || gap.second > beside.second)
          missing.push_back(gap);
      }
    }
    return missing;
  };
  if (missing_small_streams().empty())
    return plan;
  if (plan.beside.joinable()) {
    plan.beside.join();
    beside = {};
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> missing = missing_small_streams();
  std::uint64_t total = 0;
  for (const auto& [from, to] : missing)
    total += to - from;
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
  return plan;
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
