#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/ByteBuffer.h"
#include "platform/hash/Sha512.h"
#include "platform/net/HttpDownload.h"
#include "progress/ProgressIndicator.h"

// Collects one body into one buffer of exactly the announced size over one or more attempts,
// the way DownloadToMemory reports it: SetTotal when the size is first known, SetCurrent after
// every 256 KiB and at the end, the stop looked at after every block. The buffer's address
// space is reserved for the announced size, but memory is only taken as the body arrives: a
// helper thread faults pages in at most 8 MiB ahead of the bytes received, so that the
// transfer does not stop for each fresh page and a server that announces much and sends little
// costs little. A large buffer asks for huge pages, which take far fewer faults to fill. When
// asked for, the body's SHA-512 is computed as it arrives by a second helper thread at the
// lowest priority, which only takes processor time the transfer leaves; Finish hashes what it has
// not (all of a body too small for the helpers). The hash is always over exactly the bytes that end
// in the buffer.
//
// A body that stops early is asked for again from where it stopped: a Range for the rest,
// guarded by If-Range with the response's strong ETag (else its Last-Modified). A 206 answer
// whose Content-Range is exactly that rest is appended; any other 206 is dropped and the next
// attempt starts over; a whole answer (200: the resource changed, or the server ignores Range)
// refills the same buffer from its first byte. Without a validator every attempt starts over.
// Progress never goes back while the size stays the same.
class MemorySink final : public platform::net::ResponseSink {
 public:
  // `expected_size`: what the release manifest says the body is (0: unknown). `max_size`: the
  // largest body accepted.
  MemorySink(std::stop_token stop,
             ProgressIndicator* progress,
             std::uint64_t expected_size = 0,
             std::uint64_t max_size = std::uint64_t{4} << 30);
  ~MemorySink() override;

  // Asks for the body's SHA-512; call before the first attempt.
  void HashBody() { hashing_ = true; }

  // Opens the next attempt and gives the headers it sends: none for the whole body, or Range and
  // If-Range for the rest.
  std::vector<std::string> BeginAttempt();

  // A status of 400 or more fails with the status, any other but 200 and 206 with 12152, no
  // usable size with 2, a size other than the expected one with 4, one above the maximum with 5,
  // one that does not fit into the memory available (or cannot be allocated) with 8, a 206 to a
  // request for the whole body with 12152.
  bool OnResponse(const platform::net::ResponseHead& head) override;
  // More bytes than announced fail with 1.
  bool OnBody(std::span<const std::uint8_t> bytes) override;

  // Whether the attempt that ended with `result` is worth following with another: the server
  // could not be reached, or it answered and the body stopped early or could not be used. Not
  // after a stop, a failure that another attempt would meet again, a complete body, or a
  // time-out of an attempt that did not move the body on.
  [[nodiscard]] bool WorthAnotherAttempt(const platform::net::GetResult& result) const;
  // Whether the last attempt moved the body on: at least 64 KiB beyond the most received by any
  // attempt before it, of a body of the size the attempt before announced (an answer of another
  // size never moves), or the end of the body. Attempts that do not move count towards the
  // limit.
  [[nodiscard]] bool Moved() const;

  // The outcome once the last attempt has ended: the buffer, or empty with `error` set
  // ("download" category; the last attempt's failure), or empty with `error` untouched after a
  // stop.
  ByteBuffer Finish(const platform::net::GetResult& result, std::error_code& error);

  // The SHA-512 of the buffer Finish returned, in base64 (with padding); empty unless HashBody
  // was called and Finish returned the body.
  const std::string& Sha512Base64() const { return digest_; }

 private:
  bool Fail(int code);
  bool Complete() const;
  bool TakeWholeBody(const platform::net::ResponseHead& head);
  bool TakeRest(const platform::net::ResponseHead& head);
  bool Allocate(std::uint64_t size);
  void ReportProgress();
  void StartOver();
  void StartHelpers();
  void StopHelpers();
  void WarmPages();
  void HashArrived();

  std::stop_token stop_;
  ProgressIndicator* progress_;
  std::uint64_t expected_size_;
  std::uint64_t max_size_;
  ByteBuffer buffer_;
  // The bytes received so far, for the helper threads; its top bit tells them to end.
  std::atomic<std::uint64_t> arrived_{0};
  // Owned by the hashing thread while it runs: the hash of the buffer's first `hashed_` bytes.
  platform::hash::Sha512 hash_;
  std::uint64_t hashed_ = 0;
  // Declared after buffer_, so that they end before the buffer is freed.
  std::jthread warmer_;
  std::jthread hasher_;
  bool hashing_ = false;
  bool touched_ = false;  // bytes were received since the hash last started
  std::string digest_;
  std::uint64_t announced_ = 0;
  std::uint64_t received_ = 0;     // bytes in the buffer, from its first byte
  std::uint64_t reported_ = 0;     // received_ when progress was last looked at
  std::uint64_t shown_ = 0;        // what progress was last told
  std::uint64_t most_ = 0;         // the most received_ has been, over all attempts
  std::uint64_t most_before_ = 0;  // most_ when this attempt began
  std::uint64_t asked_from_ = 0;   // where this attempt's Range begins; 0: the whole body
  std::string validator_;          // the If-Range value for the body in the buffer
  int error_ = 0;
  bool stopped_ = false;
  bool unusable_ = false;  // this attempt's answer was dropped; the next starts over
  // announced_ when this attempt began.
  std::uint64_t announced_before_ = 0;
};

// Replaces the memory available (MemAvailable) that announced sizes are held against; 0
// restores the system's figure.
void SetAvailableMemoryForTesting(std::uint64_t bytes);
