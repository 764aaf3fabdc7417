#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "platform/hash/Sha512.h"
#include "platform/net/ByteBuffer.h"

namespace platform::net {

// One body's bytes in one buffer of exactly its size, written from the first byte on, and
// written anew from the first byte when the body starts over. The buffer's address space is
// reserved for the whole size, but memory is only taken as the body arrives: a helper thread
// faults pages in at most 8 MiB ahead of the bytes received, so that the writer does not stop
// for each fresh page and a body announced large that stays small costs little. A large buffer
// asks for huge pages, which take far fewer faults to fill. When asked for, the body's SHA-512
// is computed as it arrives by a second helper thread at the lowest priority, which only takes
// processor time the writer leaves; Take hashes what it has not (all of a body too small for
// the helpers). The hash is always over exactly the bytes that end in the buffer. One writer;
// the helpers are the buffer's own and end before it changes or goes.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer();

  // Asks for the body's SHA-512; call before the first Reserve.
  void HashBody() { hashing_ = true; }

  // Replaces the buffer with one of `size` bytes, none received; the old one goes first,
  // uncopied. ENOMEM when the system's available memory (MemAvailable) is less than `size` or
  // the allocation fails: some allocators end the process on a request they cannot meet
  // instead of failing, so the check comes first.
  [[nodiscard]] std::error_code Reserve(std::uint64_t size);

  // Forgets the bytes received: the next Append writes from the first byte, and the hash
  // starts again.
  void StartOver();

  // Copies `bytes` after the bytes received; false, and nothing written, when they do not fit.
  [[nodiscard]] bool Append(std::span<const std::uint8_t> bytes);

  std::uint64_t size() const { return buffer_.size(); }
  // Where the bytes go; the same address until the next Reserve or Take.
  const std::uint8_t* data() const { return buffer_.data(); }
  std::uint64_t received() const { return received_; }

  // Ends the helper threads; they start again with the next StartOver or Reserve.
  void StopHelpers();

  // Hands over the bytes received (all of the buffer once the whole body has arrived) and
  // leaves this one empty. `digest` receives their SHA-512 in base64 (with padding) when
  // HashBody was called, else is emptied.
  ByteBuffer Take(std::string& digest);

 private:
  void StartHelpers();
  void WarmPages();
  void HashArrived();

  ByteBuffer buffer_;
  std::uint64_t received_ = 0;
  // The bytes received so far, for the helper threads; its top bit tells them to end.
  std::atomic<std::uint64_t> arrived_{0};
  // Owned by the hashing thread while it runs: the hash of the buffer's first `hashed_` bytes.
  hash::Sha512 hash_;
  std::uint64_t hashed_ = 0;
  // Declared after buffer_, so that they end before the buffer is freed.
  std::jthread warmer_;
  std::jthread hasher_;
  bool hashing_ = false;
  bool touched_ = false;  // bytes were received, or the buffer changed, since the hash started
};

// Replaces the memory available (MemAvailable) that Reserve holds sizes against; 0 restores
// the system's figure.
void SetAvailableMemoryForTesting(std::uint64_t bytes);

}  // namespace platform::net
