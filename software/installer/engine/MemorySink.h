#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>

#include "engine/ByteBuffer.h"
#include "platform/net/HttpDownload.h"
#include "ui/ProgressIndicator.h"

// Collects one response into one buffer of exactly the announced size, the way
// DownloadToMemory reports it: SetTotal once, SetCurrent after every 256 KiB and at the end,
// the stop looked at after every block. The buffer's address space is reserved for the
// announced size, but memory is only taken as the body arrives: a helper thread faults pages
// in at most a few MiB ahead of the bytes received, so that the transfer does not stop for
// each fresh page and a server that announces much and sends little costs little.
class MemorySink final : public platform::net::ResponseSink {
 public:
  // `expected_size`: what the release manifest says the body is (0: unknown). `max_size`: the
  // largest body accepted.
  MemorySink(std::stop_token stop,
             ProgressIndicator* progress,
             std::uint64_t expected_size = 0,
             std::uint64_t max_size = std::uint64_t{4} << 30);
  ~MemorySink() override;

  // A status of 400 or more fails with the status, no usable size with 2, a size other than
  // the expected one with 4, one above the maximum with 5, one that does not fit into the
  // memory available (or cannot be allocated) with 8.
  bool OnResponse(int status, std::int64_t content_length) override;
  // More bytes than announced fail with 1.
  bool OnBody(std::span<const std::uint8_t> bytes) override;

  // The outcome once the transfer has ended: the buffer, or empty with `error` set ("download"
  // category), or empty with `error` untouched after a stop.
  ByteBuffer Finish(const platform::net::GetResult& result, std::error_code& error);

 private:
  bool Fail(int code);
  void ReportProgress();
  void StopWarming();

  std::stop_token stop_;
  ProgressIndicator* progress_;
  std::uint64_t expected_size_;
  std::uint64_t max_size_;
  ByteBuffer buffer_;
  // The bytes received so far, for the helper thread; its top bit tells the thread to end.
  std::atomic<std::uint64_t> arrived_{0};
  std::jthread warmer_;  // declared after buffer_, so it ends before the buffer is freed
  std::uint64_t announced_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t reported_ = 0;
  int error_ = 0;
  bool stopped_ = false;
};

// Replaces the memory available (MemAvailable) that announced sizes are held against; 0
// restores the system's figure.
void SetAvailableMemoryForTesting(std::uint64_t bytes);
