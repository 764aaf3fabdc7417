#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/MemorySink.h"
#include "platform/archive/ArchiveSource.h"

// The package while the download writes it into memory, read at the same time by an extraction
// on other threads. Parts of it fetched ahead by Range (the archive's directory and the small
// streams near its end) are added as chunks. A read takes its bytes from the chunks and, for
// the rest, from the download's buffer once they have been written there.
//
// What the reads hand out is the package's only while the stream holds: a body that starts over
// or goes ends the stream for good, and so does a chunk that the whole package, once checked,
// does not match (Intact). Conclude hands in the whole package after its SHA-512 has held; Fail
// says that none will come. After Fail, or once the stream has ended, no read touches the
// download's buffer again: its owner may free it. Thread-safe.
class ArrivingPackage final : public BodyWatcher {
 public:
  // The body's size and the validator (strong ETag, else Last-Modified) Range requests must send.
  struct Body {
    std::uint64_t size = 0;
    std::string validator;
  };

  // Reads of the package, as an archive source. With `wait`, a read waits for bytes still to
  // come, until they are there, the stream ends, Fail, or `stop`; without it, a read of bytes not
  // yet there fails at once and records where they begin (missing()), and the reader is for one
  // thread only.
  class Reader final : public platform::archive::ArchiveSource {
   public:
    Reader(ArrivingPackage& package, bool wait, std::stop_token stop)
        : package_(package), wait_(wait), stop_(std::move(stop)) {}
    bool ReadAt(std::uint64_t offset,
                std::span<std::uint8_t> out,
                platform::archive::StreamError& error) override;
    // Where the last read that found its bytes missing needed them from.
    std::optional<std::uint64_t> missing() const { return missing_; }

   private:
    ArrivingPackage& package_;
    bool wait_;
    std::stop_token stop_;
    std::optional<std::uint64_t> missing_;
  };

  // `expected_size`: the package's size as the release manifest gives it (0: unknown).
  explicit ArrivingPackage(std::uint64_t expected_size = 0) : expected_size_(expected_size) {}
  std::uint64_t expected_size() const { return expected_size_; }
  ArrivingPackage(const ArrivingPackage&) = delete;
  ArrivingPackage& operator=(const ArrivingPackage&) = delete;

  // BodyWatcher: the download's thread.
  void OnBody(const std::uint8_t* data, std::uint64_t size, const std::string& validator) override;
  void OnArrived(std::uint64_t received) override;
  void OnWithdrawn() override;
  // The bytes from `offset` to the end of the chunk that holds them, when chunks that meet one
  // another hold everything from `offset` to the body's end.
  std::span<const std::uint8_t> HeldFrom(std::uint64_t offset) override;

  // Adds the bytes at `offset` of the first body, fetched apart; ignored once the stream has
  // ended or the package is whole, or when they would overlap a chunk held or leave the body.
  void AddChunk(std::uint64_t offset, std::vector<std::uint8_t> bytes);
  // The bytes held in chunks.
  std::uint64_t ChunkBytes() const;
  // The parts of [from, to) held neither in chunks nor written by the download yet, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Gaps(std::uint64_t from,
                                                            std::uint64_t to) const;
  // Where the first chunk at or after `offset` begins; the body's size when none does.
  std::uint64_t NextChunk(std::uint64_t offset) const;

  // The whole package, its SHA-512 checked; it must stay where it is until the readers are done.
  // A chunk it does not match ends the stream.
  void Conclude(std::span<const std::uint8_t> whole);
  // No package will come (the download failed, its check failed, or the install stopped).
  void Fail();

  // Work on the whole package that can go on beside the reads (the console tool's copy of the
  // package is written while the extraction still decodes). Conclude runs it once, on its own
  // thread, when the stream holds; WaitForWhole returns only after it has. False, and never run,
  // when the package is whole or failed already or the stream has ended: the caller does that
  // work itself.
  using Keeper = std::function<std::error_code(std::span<const std::uint8_t> whole)>;
  bool KeepWith(Keeper keeper);
  // What the keeper returned; meaningful once WaitForWhole has returned the package and Intact
  // holds.
  std::error_code Kept() const;

  // The first body's size and validator once its answer has come; nullopt once the stream has
  // ended or failed first, or on `stop`.
  std::optional<Body> WaitForBody(std::stop_token stop);
  // The whole package once Conclude has handed it in; nullopt after Fail or on `stop`.
  std::optional<std::span<const std::uint8_t>> WaitForWhole(std::stop_token stop);
  // Requested once the package is whole or failed: work that only helps while it arrives ends
  // then.
  std::stop_token Settled() const { return settled_.get_token(); }
  // Whether every byte a read handed out was the whole package's: no start over, and every chunk
  // matched it. Meaningful once WaitForWhole has returned the package.
  bool Intact() const;

 private:
  using Lock = std::unique_lock<std::mutex>;

  // Copies [offset, offset + out.size()) when every byte is held; else the first missing offset.
  std::optional<std::uint64_t> CopyHeld(std::uint64_t offset, std::span<std::uint8_t> out) const;
  void Wake(Lock& lock);

  const std::uint64_t expected_size_;
  std::stop_source settled_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  const std::uint8_t* data_ = nullptr;  // the download's buffer; null once it may go
  std::uint64_t size_ = 0;
  std::uint64_t received_ = 0;
  std::string validator_;
  bool has_body_ = false;
  bool ended_ = false;   // the stream ended: a start over, or a chunk the package does not match
  bool failed_ = false;  // no package will come
  std::optional<std::span<const std::uint8_t>> whole_;
  Keeper keeper_;
  bool keeping_ = false;  // Conclude runs the keeper: the package is not handed out yet
  std::error_code kept_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> chunks_;  // by offset, never overlapping
  std::uint64_t chunk_bytes_ = 0;
  // The least `received_` a waiting read needs; the download wakes the readers when it gets there.
  std::uint64_t wake_at_ = UINT64_MAX;
  std::uint64_t changes_ = 0;  // counts the wakes: a waiting read looks again after each
};
