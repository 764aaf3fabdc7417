#pragma once

#include <cstdint>
#include <string_view>

// Whether `content_range` (a Content-Range header's value) says exactly "bytes FROM-END/TOTAL"
// with END = TOTAL - 1: the rest of a body of `total` bytes from byte `from` on. The unit is
// matched without regard to case; numbers are plain decimal digits. Anything else (another
// span, an unknown total "*", a list, blanks inside, an overflow) is false.
[[nodiscard]] bool IsRestOfBody(std::string_view content_range,
                                std::uint64_t from,
                                std::uint64_t total);

// Whether a 206 answer's `etag` may belong to the body held under `validator`: it must equal a
// strong ETag validator; an answer without one, or a Last-Modified validator, is taken on its
// Content-Range alone.
[[nodiscard]] bool SameEntity(std::string_view etag, std::string_view validator);

// The same for the bytes FROM to TO (both included) of a body of `total` bytes.
[[nodiscard]] bool IsSpanOfBody(std::string_view content_range,
                                std::uint64_t from,
                                std::uint64_t to,
                                std::uint64_t total);
