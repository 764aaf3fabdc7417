#pragma once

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
// the stop looked at after every block. The pages of a large buffer are faulted in on a helper
// thread while the body arrives, so that the transfer does not stop for each fresh page.
class MemorySink final : public platform::net::ResponseSink {
 public:
  MemorySink(std::stop_token stop, ProgressIndicator* progress);

  // A status of 400 or more fails with the status, no usable size with 2, a size that cannot
  // be allocated with ENOMEM.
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
  ByteBuffer buffer_;
  std::jthread warmer_;  // declared after buffer_, so it ends before the buffer is freed
  std::uint64_t announced_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t reported_ = 0;
  int error_ = 0;
  bool stopped_ = false;
};
