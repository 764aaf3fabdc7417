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

// The same for the bytes FROM to TO (both included) of a body of `total` bytes.
[[nodiscard]] bool IsSpanOfBody(std::string_view content_range,
                                std::uint64_t from,
                                std::uint64_t to,
                                std::uint64_t total);
