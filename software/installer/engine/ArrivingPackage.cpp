#include "engine/ArrivingPackage.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/archive/ArchiveError.h"

namespace {

using platform::archive::ArchiveErrc;
using platform::archive::StreamError;

StreamError Ended() {
  return {ArchiveErrc::kStopped, "the package stopped arriving"};
}

}  // namespace

void ArrivingPackage::OnBody(const std::uint8_t* data,
                             std::uint64_t size,
                             const std::string& validator) {
  Lock lock(mutex_);
  if (!has_body_) {
    has_body_ = true;
    size_ = size;
    validator_ = validator;
  } else if (size != size_ || validator != validator_) {
    ended_ = true;  // another body than the one the chunks were fetched for
  }
  data_ = data;
  received_ = 0;
  Wake(lock);
}

void ArrivingPackage::OnArrived(std::uint64_t received) {
  Lock lock(mutex_);
  received_ = received;
  if (received_ >= wake_at_)
    Wake(lock);
}

void ArrivingPackage::OnWithdrawn() {
  Lock lock(mutex_);
  // Bytes handed out may be written anew: what was read of them no longer counts. A body that
  // went before any byte arrived was never read.
  if (received_ > 0)
    ended_ = true;
  data_ = nullptr;
  received_ = 0;
  Wake(lock);
}

std::span<const std::uint8_t> ArrivingPackage::HeldFrom(std::uint64_t offset) {
  Lock lock(mutex_);
  auto chunk = chunks_.upper_bound(offset);
  if (ended_ || failed_ || chunk == chunks_.begin() || offset >= size_)
    return {};
  --chunk;
  if (offset >= chunk->first + chunk->second.size())
    return {};
  // Only when the chunks from here on meet one another up to the end.
  std::uint64_t end = chunk->first + chunk->second.size();
  for (auto next = std::next(chunk); next != chunks_.end() && next->first == end; ++next)
    end += next->second.size();
  if (end != size_)
    return {};
  // Chunks are never changed or dropped while the package lives.
  return std::span<const std::uint8_t>(chunk->second)
      .subspan(static_cast<std::size_t>(offset - chunk->first));
}

void ArrivingPackage::AddChunk(std::uint64_t offset, std::vector<std::uint8_t> bytes) {
  Lock lock(mutex_);
  // Once the package is whole, reads take its checked bytes: a chunk then would never be
  // compared with them.
  if (!has_body_ || ended_ || failed_ || whole_ || bytes.empty() || offset > size_ ||
      bytes.size() > size_ - offset) {
    return;
  }
  const auto after = chunks_.lower_bound(offset);
  if (after != chunks_.end() && after->first < offset + bytes.size())
    return;
  if (after != chunks_.begin()) {
    const auto before = std::prev(after);
    if (before->first + before->second.size() > offset)
      return;
  }
  chunk_bytes_ += bytes.size();
  chunks_.emplace(offset, std::move(bytes));
  Wake(lock);
}

std::uint64_t ArrivingPackage::ChunkBytes() const {
  Lock lock(mutex_);
  return chunk_bytes_;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ArrivingPackage::Gaps(std::uint64_t from,
                                                                           std::uint64_t to) const {
  Lock lock(mutex_);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
  if (data_ != nullptr)
    from = std::max(from, received_);  // the download has written everything before
  while (from < to) {
    const auto after = chunks_.upper_bound(from);
    if (after != chunks_.begin()) {
      const auto chunk = std::prev(after);
      if (from < chunk->first + chunk->second.size()) {
        from = chunk->first + chunk->second.size();
        continue;
      }
    }
    const std::uint64_t end = after == chunks_.end() ? to : std::min(to, after->first);
    gaps.emplace_back(from, end);
    from = end;
  }
  return gaps;
}

std::uint64_t ArrivingPackage::NextChunk(std::uint64_t offset) const {
  Lock lock(mutex_);
  const auto next = chunks_.lower_bound(offset);
  return next == chunks_.end() ? size_ : next->first;
}

void ArrivingPackage::Conclude(std::span<const std::uint8_t> whole) {
  Lock lock(mutex_);
  if (!has_body_ || whole.size() != size_)
    ended_ = true;
  for (const auto& [offset, bytes] : chunks_) {
    if (ended_)
      break;
    if (offset + bytes.size() > whole.size() ||
        std::memcmp(whole.data() + offset, bytes.data(), bytes.size()) != 0) {
      ended_ = true;  // what was read ahead is not what was checked
    }
  }
  whole_ = whole;
  if (!ended_) {
    data_ = whole.data();
    received_ = whole.size();
  } else {
    data_ = nullptr;
  }
  // A stream that ended is extracted anew from the whole package, which does its own work.
  Keeper keeper = ended_ ? Keeper() : std::move(keeper_);
  keeper_ = nullptr;
  keeping_ = static_cast<bool>(keeper);
  Wake(lock);  // the reads go on from the whole package meanwhile
  settled_.request_stop();
  if (keeper) {
    const std::error_code kept = keeper(whole);
    lock.lock();
    kept_ = kept;
    keeping_ = false;
    Wake(lock);
  }
}

bool ArrivingPackage::KeepWith(Keeper keeper) {
  Lock lock(mutex_);
  if (whole_ || failed_ || ended_)
    return false;
  keeper_ = std::move(keeper);
  return true;
}

std::error_code ArrivingPackage::Kept() const {
  Lock lock(mutex_);
  return kept_;
}

void ArrivingPackage::Fail() {
  Lock lock(mutex_);
  failed_ = true;
  data_ = nullptr;
  Wake(lock);
  settled_.request_stop();
}

std::optional<ArrivingPackage::Body> ArrivingPackage::WaitForBody(std::stop_token stop) {
  Lock lock(mutex_);
  changed_.wait(lock, stop, [this] { return has_body_ || ended_ || failed_; });
  if (!has_body_ || ended_ || failed_)
    return std::nullopt;
  return Body{size_, validator_};
}

std::optional<std::span<const std::uint8_t>> ArrivingPackage::WaitForWhole(std::stop_token stop) {
  Lock lock(mutex_);
  changed_.wait(lock, stop, [this] { return (whole_.has_value() && !keeping_) || failed_; });
  if (failed_ || stop.stop_requested())
    return std::nullopt;
  return whole_;
}

bool ArrivingPackage::Intact() const {
  Lock lock(mutex_);
  return whole_.has_value() && !ended_ && !failed_;
}

std::optional<std::uint64_t> ArrivingPackage::CopyHeld(std::uint64_t offset,
                                                       std::span<std::uint8_t> out) const {
  std::uint64_t at = offset;
  std::uint8_t* to = out.data();
  const std::uint64_t end = offset + out.size();
  while (at < end) {
    const auto after = chunks_.upper_bound(at);
    std::uint64_t until = 0;
    const std::uint8_t* from = nullptr;
    if (after != chunks_.begin() &&
        at < std::prev(after)->first + std::prev(after)->second.size()) {
      const auto& [chunk_offset, bytes] = *std::prev(after);
      until = std::min(end, chunk_offset + bytes.size());
      from = bytes.data() + (at - chunk_offset);
    } else {
      if (data_ == nullptr || at >= received_)
        return at;
      until = std::min({end, received_, after == chunks_.end() ? end : after->first});
      from = data_ + at;
    }
    std::memcpy(to, from, static_cast<std::size_t>(until - at));
    to += until - at;
    at = until;
  }
  return std::nullopt;
}

void ArrivingPackage::Wake(Lock& lock) {
  wake_at_ = UINT64_MAX;
  ++changes_;
  lock.unlock();
  changed_.notify_all();
}

bool ArrivingPackage::Reader::ReadAt(std::uint64_t offset,
                                     std::span<std::uint8_t> out,
                                     StreamError& error) {
  ArrivingPackage& p = package_;
  Lock lock(p.mutex_);
  while (true) {
    if (p.failed_ || p.ended_ || stop_.stop_requested()) {
      error = Ended();
      return false;
    }
    if (p.has_body_ && (offset > p.size_ || out.size() > p.size_ - offset)) {
      error = {ArchiveErrc::kDamaged, "Truncated 7-Zip file body"};
      return false;
    }
    const std::optional<std::uint64_t> missing = p.has_body_ ? p.CopyHeld(offset, out) : offset;
    if (!missing)
      return true;
    if (!wait_) {
      missing_ = *missing;
      error = {ArchiveErrc::kStopped, "not arrived yet"};
      return false;
    }
    // Waits until the download has written up to the next chunk or the end of the read, or
    // anything else changed, then looks again.
    const auto next = p.chunks_.lower_bound(*missing);
    const std::uint64_t needed =
        std::min(offset + out.size(), next == p.chunks_.end() ? UINT64_MAX : next->first);
    p.wake_at_ = std::min(p.wake_at_, needed);
    const std::uint64_t seen = p.changes_;
    p.changed_.wait(lock, stop_, [&] { return p.changes_ != seen; });
  }
}
