#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "platform/net/BodyBuffer.h"
#include "platform/net/HttpDownload.h"
#include "progress/ProgressIndicator.h"

// Told about a body while the sink writes it, for a reader on another thread (see
// ArrivingPackage.h). All calls come from the download's thread.
class BodyWatcher {
 public:
  virtual ~BodyWatcher() = default;
  // A body of `size` bytes will be written at `data` in order from its first byte; `validator`
  // is what If-Range sends for it (may be empty).
  virtual void OnBody(const std::uint8_t* data,
                      std::uint64_t size,
                      const std::string& validator) = 0;
  // The body's first `received` bytes are written.
  virtual void OnArrived(std::uint64_t received) = 0;
  // The bytes told of are about to be written anew or freed: returns once nothing reads them.
  virtual void OnWithdrawn() = 0;
  // When everything from `offset` to the body's end is held already (fetched apart), the first
  // of those bytes (at least one), else empty; they stay where they are while the sink runs. The
  // sink then takes them, and the rest likewise, and ends the transfer there: the SHA-512 covers
  // them as any other bytes of the body.
  virtual std::span<const std::uint8_t> HeldFrom(std::uint64_t offset) {
    (void)offset;
    return {};
  }
};

// Collects one body into one buffer of exactly the announced size over one or more attempts
// (platform/net/BodyBuffer.h: memory taken as the body arrives, hashed as it arrives), the way
// DownloadToMemory reports it: SetTotal when the size is first known, SetCurrent after every
// 256 KiB and at the end, the stop looked at after every block.
//
// A body that stops early is asked for again from where it stopped: a Range for the rest,
// guarded by If-Range with the response's strong ETag (else its Last-Modified). A 206 answer
// whose Content-Range is exactly that rest is appended; any other 206 is dropped and the next
// attempt starts over; a whole answer (200: the resource changed, or the server ignores Range)
// refills the same buffer from its first byte. Without a validator every attempt starts over.
// Progress never goes back while the size stays the same.
//
// A `watcher` hears of the body as it is written. The buffer that Finish hands over is not
// withdrawn: its new owner makes sure nothing reads it before it goes (ArrivingPackage::Fail).
class MemorySink final : public platform::net::ResponseSink {
 public:
  // `expected_size`: what the release manifest says the body is (0: unknown). `max_size`: the
  // largest body accepted.
  MemorySink(std::stop_token stop,
             ProgressIndicator* progress,
             std::uint64_t expected_size = 0,
             std::uint64_t max_size = std::uint64_t{4} << 30,
             BodyWatcher* watcher = nullptr);
  ~MemorySink() override;

  // Asks for the body's SHA-512; call before the first attempt.
  void HashBody() { buffer_.HashBody(); }

  // Opens the next attempt and gives the headers it sends: none for the whole body, or Range and
  // If-Range for the rest.
  std::vector<std::string> BeginAttempt();

  // A status of 400 or more fails with the status, any other but 200 and 206 with 12152, no
  // usable size with 2, a size other than the expected one with 4, one above the maximum with 5,
  // one that does not fit into the memory available (or cannot be allocated) with 8, a 206 to a
  // request for the whole body with 12152, a third change of the size in one download with 1.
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
  platform::net::ByteBuffer Finish(const platform::net::GetResult& result, std::error_code& error);

  // The SHA-512 of the buffer Finish returned, in base64 (with padding); empty unless HashBody
  // was called and Finish returned the body.
  const std::string& Sha512Base64() const { return digest_; }

 private:
  bool Fail(int code);
  bool Complete() const;
  bool TakeWholeBody(const platform::net::ResponseHead& head);
  bool TakeRest(const platform::net::ResponseHead& head);
  void ReportProgress();
  void StartOver();
  void Withdraw();

  std::stop_token stop_;
  ProgressIndicator* progress_;
  BodyWatcher* watcher_;
  bool watched_ = false;  // the watcher was told of the buffer and not told it went
  std::uint64_t expected_size_;
  std::uint64_t max_size_;
  platform::net::BodyBuffer buffer_;
  std::string digest_;
  std::uint64_t announced_ = 0;
  std::uint64_t reported_ = 0;     // bytes received when progress was last looked at
  std::uint64_t shown_ = 0;        // what progress was last told
  std::uint64_t most_ = 0;         // the most bytes received, over all attempts
  std::uint64_t most_before_ = 0;  // most_ when this attempt began
  std::uint64_t asked_from_ = 0;   // where this attempt's Range begins; 0: the whole body
  std::string validator_;          // the If-Range value for the body in the buffer
  int error_ = 0;
  bool stopped_ = false;
  bool unusable_ = false;  // this attempt's answer was dropped; the next starts over
  // announced_ when this attempt began.
  std::uint64_t announced_before_ = 0;
  int size_changes_ = 0;  // whole answers whose size differed from the one before
};
