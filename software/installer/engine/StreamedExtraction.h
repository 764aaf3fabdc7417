#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "engine/ArrivingPackage.h"
#include "engine/StepError.h"
#include "progress/ProgressIndicator.h"

// The extraction of a package while it arrives: the download brings the package in order, and
// what the archive reader needs out of that order (the directory at the end, each folder's
// small streams behind its large one) is fetched ahead by Range requests.

// Where the archive lies in the package, and what is still fetched for it meanwhile.
struct StreamPlan {
  std::uint64_t base = 0;  // the start header's offset
  std::uint64_t size = 0;  // the archive's bytes, from there to the package's end
  // Fetches the rest of the package's end (the small streams) while the extraction begins; reads
  // of those bytes wait for it, or for the download should it fail. Stopped and joined when the
  // plan goes, and once the package is whole or failed.
  std::jthread beside;
};

// Readies `package` for an extraction while it arrives. When the manifest gives the size, the
// package's end (a tenth, at least 64 KiB, at most 24 MiB) is asked for at once, before the
// download's answer: its last 64 KiB (the directory) on the calling thread, the rest on the
// plan's own; each is held to the download's strong validator by its ETag, and dropped
// otherwise. What the end still misses then (all of it without the size) is fetched under
// If-Range once the download's answer has come. Finds the archive's start header in the first
// 16 MiB the download brings and reads the directory; what the small streams need beyond the
// end is fetched by Range under If-Range (at most 32 MiB ahead in all). The download ends where
// the chunks that reach the end begin. Nullopt when the package is not one to stream: no
// validator, no start header there, a directory our reader does not take, more to fetch than
// that, a Range answer other than the span asked for (a server that ignores Range, a package that
// changed), or the stream ended; and on `stop`, or once the package is whole or failed (what it
// waits for then would no longer help).
std::optional<StreamPlan> PrepareStream(ArrivingPackage& package,
                                        std::string_view url,
                                        std::stop_token stop);

// Extracts a package that is still arriving from `url` while it arrives, when it can be streamed
// (zip::ExtractArriving). True when that gave the outcome: zip::Extract's on the whole, checked
// package in `error`, or none (`error` untouched) when no package came or `stop` was requested.
// False when the package was not streamed, or what was read did not hold: nothing is left in the
// destination, and the whole package, once in, is for the extract step.
bool ExtractArrivingPackage(ArrivingPackage& package,
                            std::string_view url,
                            const std::filesystem::path& destination,
                            StepError& error,
                            ProgressIndicator* progress,
                            std::stop_token stop);
