#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/net/ByteBuffer.h"
#include "progress/ProgressIndicator.h"

class BodyWatcher;

// A body held in memory: its bytes are left unwritten until they arrive.
using ByteBuffer = platform::net::ByteBuffer;

// The largest bodies accepted: the package, the release manifest, the licence document.
inline constexpr std::uint64_t kMaxPackageSize = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kMaxManifestSize = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxLicenseSize = std::uint64_t{16} << 20;

// What the announced size of one download is held against before anything is allocated.
struct DownloadLimits {
  // The size the release manifest gives for the file; 0 when it gives none.
  std::uint64_t expected_size = 0;
  std::uint64_t max_size = kMaxPackageSize;
};

// Every transfer of the installer except the analytics hits: one https URL completely into
// memory, checked against the size the server announces.
//
// Settings: agent "Installer", the desktop's proxy (else the environment's), 1500 ms connect and
// receive time-outs, less than 1 KiB/s over 30 s is a time-out too, nothing cached, redirects
// followed (to https only). A server that cannot be reached (name, connection, time-out or reset
// before any response) is tried again, and a body that stops early (a reset, a close before the
// announced length, the minimum rate) is asked for again from where it stopped (see
// MemorySink): 500 ms between attempts, and at most 30 attempts in a row that do not move the
// body on (an answer that announces another size than the one before never does). Every other
// failure is reported at once.
//
// On success the buffer holds exactly the announced bytes and `error` is untouched. On failure
// the buffer is empty and `error` is set in the "download" category: 87 for a URL that is not
// https, an HTTP status of 400 or more, 2 for no usable Content-Length, 1 for a body shorter or
// longer than announced, 4 for an announced size other than `limits.expected_size`, 5 for one
// above `limits.max_size`, 8 when the announced size cannot be held in memory, or a transfer
// code 12000-12175. When `stop` is requested the buffer is empty and `error` is untouched: the
// caller tells the two apart by the token. The stop ends a transfer within about 100 ms,
// whatever the server sends, and is looked at between attempts. Progress: SetTotal(announced
// size) once, then SetCurrent(received) after every read of up to 256 KiB, never lower than
// before unless a new answer announces another size. The failure reported is the last
// attempt's. Memory grows with the bytes received; all attempts fill the one buffer.
//
// When `sha512` is not null it receives, on success, the SHA-512 of the bytes returned in base64
// (with padding), computed while they arrive; otherwise it is cleared. A `watcher` hears of the
// body as it is written (MemorySink.h); the buffer returned is never withdrawn from it.
ByteBuffer DownloadToMemory(std::string_view url,
                            std::error_code& error,
                            std::stop_token stop,
                            ProgressIndicator* progress,
                            const DownloadLimits& limits = {},
                            std::string* sha512 = nullptr,
                            BodyWatcher* watcher = nullptr);

// The bytes `first` to `last` (both included) of the body at `url`, which has `total` bytes, by
// a Range request under If-Range `validator`, with the settings above but 5 s connect and
// receive time-outs (it goes beside a download that fills the link): only a 206 whose
// Content-Range and Content-Length are exactly that span (and whose ETag, if any, is a strong
// `validator`) is taken. A server that cannot be reached, or a body cut short, is asked again
// 100 ms later, at most five times in all; any other answer (a 200: Range ignored, or the
// resource changed) fails at once. Empty on failure or stop. Without a validator the Range goes
// alone; `etag` then receives the answer's ETag, for the caller to hold against the body's.
std::vector<std::uint8_t> DownloadRange(std::string_view url,
                                        std::uint64_t first,
                                        std::uint64_t last,
                                        std::uint64_t total,
                                        const std::string& validator,
                                        std::stop_token stop,
                                        std::string* etag = nullptr);

// The same with no stop and no progress, bodies above `max_size` refused; any failure gives
// an empty buffer.
ByteBuffer DownloadToMemory(std::string_view url, std::uint64_t max_size);

// The licence document from the licence server, unchanged; empty on any failure or stop.
std::string DownloadLicenseText(std::stop_token stop = {});
std::string LicenseUrl();

// Replaces the pause between two attempts (which waits 500 ms unless the stop is requested);
// an empty function restores it.
void SetRetryPauseForTesting(std::function<void(std::chrono::milliseconds)> pause);

// Replaces the 30 s over which the minimum rate is measured; zero restores it.
void SetMinRateWindowForTesting(std::chrono::seconds window);
